#include "base/cancel.h"

#include <map>

#include "base/thread_safety.h"

namespace zarvek {

const Error errCancelledValue("операция отменена", ErrorKind::Cancelled);
static const Error errDeadlineValue("истекло время ожидания", ErrorKind::Deadline);

struct CancelToken::State {
    mutable Mutex mu;
    CondVar cv;
    bool fired GUARDED_BY(mu) = false;
    bool canFire GUARDED_BY(mu) = true;
    std::optional<Error> reason GUARDED_BY(mu);
    std::optional<SteadyTime> deadline GUARDED_BY(mu);
    std::map<std::size_t, std::function<void()>> callbacks GUARDED_BY(mu);
    std::size_t nextId GUARDED_BY(mu) = 1;
    // The link to the parent is dropped with the child, so short-lived children do not pile up. Both are
    // set before the child token is handed out and read only by the destructor, so they need no lock.
    std::weak_ptr<State> parent;
    std::size_t parentCallback = 0;

    ~State() {
        if (auto p = parent.lock()) {
            MutexLock lock(p->mu);
            p->callbacks.erase(parentCallback);
        }
    }

    void fire(const Error& why) EXCLUDES(mu) {
        std::map<std::size_t, std::function<void()>> toCall;
        {
            MutexLock lock(mu);
            if (fired || !canFire) {
                return;
            }
            fired = true;
            reason = why;
            toCall.swap(callbacks);
        }
        cv.notifyAll();
        for (auto& [id, cb] : toCall) {
            cb();
        }
    }

    bool deadlinePassedLocked() const REQUIRES(mu) {
        return deadline && std::chrono::steady_clock::now() >= *deadline;
    }

    // For the callbacks fire() calls: it set the reason under the lock before calling them, and a fired
    // token's reason never changes, so they read it without the lock.
    const std::optional<Error>& reasonOnceFired() const NO_THREAD_SAFETY_ANALYSIS { return reason; }
};

CancelToken CancelToken::make() {
    return CancelToken(std::make_shared<State>());
}

CancelToken CancelToken::none() {
    auto s = std::make_shared<State>();
    MutexLock lock(s->mu);
    s->canFire = false;
    return CancelToken(s);
}

CancelToken CancelToken::child() const {
    auto c = std::make_shared<State>();
    std::weak_ptr<State> weakChild = c;
    {
        // The child is not shared yet, so taking its lock inside the parent's cannot meet the other order.
        MutexLock lock(state_->mu);
        MutexLock childLock(c->mu);
        c->deadline = state_->deadline;
        if (state_->fired) {
            c->fired = true;
            c->reason = state_->reason;
            return CancelToken(c);
        }
        c->parent = state_;
        c->parentCallback = state_->nextId++;
        State* parent = state_.get();
        state_->callbacks.emplace(c->parentCallback, [weakChild, parent] {
            if (auto child = weakChild.lock()) {
                child->fire(parent->reasonOnceFired().value_or(errCancelledValue));
            }
        });
    }
    return CancelToken(c);
}

CancelToken CancelToken::withDeadline(SteadyTime deadline) const {
    CancelToken c = child();
    MutexLock lock(c.state_->mu);
    if (!c.state_->deadline || deadline < *c.state_->deadline) {
        c.state_->deadline = deadline;
    }
    return c;
}

void CancelToken::cancel() const {
    state_->fire(errCancelledValue);
}

bool CancelToken::cancelled() const {
    MutexLock lock(state_->mu);
    return state_->fired || state_->deadlinePassedLocked();
}

std::optional<Error> CancelToken::error() const {
    MutexLock lock(state_->mu);
    if (state_->fired) {
        return state_->reason;
    }
    if (state_->deadlinePassedLocked()) {
        return errDeadlineValue;
    }
    return std::nullopt;
}

Status CancelToken::check() const {
    if (auto e = error()) {
        return fail(*e);
    }
    return {};
}

Status CancelToken::sleepFor(Duration timeout) const {
    const SteadyTime until = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(state_->mu);
    for (;;) {
        if (state_->fired) {
            return fail(state_->reason.value_or(errCancelledValue));
        }
        if (state_->deadlinePassedLocked()) {
            return fail(errDeadlineValue);
        }
        SteadyTime wakeAt = until;
        if (state_->deadline && *state_->deadline < wakeAt) {
            wakeAt = *state_->deadline;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return {};
        }
        state_->cv.waitUntil(lock, wakeAt);
    }
}

void CancelToken::wait() const {
    MutexLock lock(state_->mu);
    while (!state_->fired && !state_->deadlinePassedLocked()) {
        if (state_->deadline) {
            state_->cv.waitUntil(lock, *state_->deadline);
        } else {
            state_->cv.wait(lock);
        }
    }
}

std::size_t CancelToken::onCancel(std::function<void()> callback) const {
    {
        MutexLock lock(state_->mu);
        if (!state_->fired) {
            std::size_t id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancelToken::removeCallback(std::size_t id) const {
    MutexLock lock(state_->mu);
    state_->callbacks.erase(id);
}

std::optional<SteadyTime> CancelToken::deadline() const {
    MutexLock lock(state_->mu);
    return state_->deadline;
}

const Clock& systemClock() {
    // Built on first use and kept until the process exits, so callers may hold on to the
    // reference.
    static const SystemClock clock;
    return clock;
}

}  // namespace zarvek
