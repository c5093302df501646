/*
 * Cancellation tokens over a shared State, which goes one way, from live to fired, under its
 * mutex. Firing wakes the waiters and then runs the callbacks, and a child is linked to its parent
 * by such a callback, so cancellation travels downwards only. Deadlines have no timer: queries and
 * waits compare them with the clock, and a deadline that passes runs no callbacks.
 */
#include "base/cancel.h"

#include <map>

namespace zarvek {

const Error errCancelledValue("операция отменена", ErrorKind::Cancelled);
static const Error errDeadlineValue("истекло время ожидания", ErrorKind::Deadline);

struct CancelToken::State {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    // False for none(), whose fire() does nothing. A child of none() is a new State and can be
    // cancelled as usual.
    bool canFire = true;
    std::optional<Error> reason;
    std::optional<SteadyTime> deadline;
    std::map<std::size_t, std::function<void()>> callbacks;
    // Starts at 1 because onCancel returns 0 for a callback that it has already run.
    std::size_t nextId = 1;
    // The link to the parent is dropped with the child, so short-lived children do not pile up.
    std::weak_ptr<State> parent;
    std::size_t parentCallback = 0;

    // Takes the parent's mutex, so the last reference to a child must not be dropped while that
    // mutex is held.
    ~State() {
        if (auto p = parent.lock()) {
            std::lock_guard lock(p->mu);
            p->callbacks.erase(parentCallback);
        }
    }

    void fire(const Error& why) {
        std::map<std::size_t, std::function<void()>> toCall;
        {
            std::lock_guard lock(mu);
            if (fired || !canFire) {
                return;
            }
            fired = true;
            reason = why;
            // Taken out under the lock and called after it is released: a callback may then use
            // this token without deadlocking, and none runs twice.
            toCall.swap(callbacks);
        }
        cv.notify_all();
        for (auto& [id, cb] : toCall) {
            cb();
        }
    }

    bool deadlinePassedLocked() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }
};

CancelToken CancelToken::make() {
    return CancelToken(std::make_shared<State>());
}

CancelToken CancelToken::none() {
    auto s = std::make_shared<State>();
    s->canFire = false;
    return CancelToken(s);
}

CancelToken CancelToken::child() const {
    auto c = std::make_shared<State>();
    std::weak_ptr<State> weakChild = c;
    {
        std::lock_guard lock(state_->mu);
        c->deadline = state_->deadline;
        // A fired parent has already emptied its callbacks, so a link would never be called; the
        // child starts out fired with the same reason.
        if (state_->fired) {
            c->fired = true;
            c->reason = state_->reason;
            return CancelToken(c);
        }
        c->parent = state_;
        c->parentCallback = state_->nextId++;
        State* parent = state_.get();
        // The weak pointer keeps the parent from prolonging the child's life. The parent can be a
        // bare pointer because this callback sits in the parent's own map and is run by its
        // fire().
        state_->callbacks.emplace(c->parentCallback, [weakChild, parent] {
            if (auto child = weakChild.lock()) {
                // The parent's reason is read without its lock: fire() set it before calling us.
                child->fire(parent->reason.value_or(errCancelledValue));
            }
        });
    }
    return CancelToken(c);
}

CancelToken CancelToken::withDeadline(SteadyTime deadline) const {
    CancelToken c = child();
    std::lock_guard lock(c.state_->mu);
    // A deadline can only be tightened: with 2 s left on the parent, asking for 5 s keeps 2 s and
    // asking for 1 s gives 1 s.
    if (!c.state_->deadline || deadline < *c.state_->deadline) {
        c.state_->deadline = deadline;
    }
    return c;
}

void CancelToken::cancel() const {
    state_->fire(errCancelledValue);
}

bool CancelToken::cancelled() const {
    std::lock_guard lock(state_->mu);
    return state_->fired || state_->deadlinePassedLocked();
}

std::optional<Error> CancelToken::error() const {
    std::lock_guard lock(state_->mu);
    // Cancellation is tested before the deadline, so a token that has both reports the
    // cancellation.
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
    // Fixed once, so early wake-ups do not lengthen the sleep.
    const SteadyTime until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(state_->mu);
    for (;;) {
        if (state_->fired) {
            return fail(state_->reason.value_or(errCancelledValue));
        }
        if (state_->deadlinePassedLocked()) {
            return fail(errDeadlineValue);
        }
        // Wakes at the earlier moment: with a 500 ms timeout and a deadline 200 ms away, it wakes
        // after 200 ms and the next turn returns the deadline error.
        SteadyTime wakeAt = until;
        if (state_->deadline && *state_->deadline < wakeAt) {
            wakeAt = *state_->deadline;
        }
        // Comes after the two failure tests, so a zero timeout still reports a cancelled token and
        // otherwise succeeds at once.
        if (std::chrono::steady_clock::now() >= until) {
            return {};
        }
        state_->cv.wait_until(lock, wakeAt);
    }
}

void CancelToken::wait() const {
    std::unique_lock lock(state_->mu);
    // Without a deadline only fire() ends this loop, so waiting on none() never returns.
    while (!state_->fired && !state_->deadlinePassedLocked()) {
        if (state_->deadline) {
            state_->cv.wait_until(lock, *state_->deadline);
        } else {
            state_->cv.wait(lock);
        }
    }
}

std::size_t CancelToken::onCancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mu);
        if (!state_->fired) {
            std::size_t id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    // Already fired: the callback runs on the caller's thread, outside the lock. A deadline that
    // has merely passed does not lead here.
    callback();
    return 0;
}

void CancelToken::removeCallback(std::size_t id) const {
    std::lock_guard lock(state_->mu);
    // An unknown id, 0 included, removes nothing. A callback that fire() has already taken out may
    // still run after this returns.
    state_->callbacks.erase(id);
}

std::optional<SteadyTime> CancelToken::deadline() const {
    std::lock_guard lock(state_->mu);
    return state_->deadline;
}

const Clock& systemClock() {
    // Built on first use and kept until the process exits, so callers may hold on to the
    // reference.
    static const SystemClock clock;
    return clock;
}

}  // namespace zarvek
