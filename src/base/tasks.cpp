#include "base/tasks.h"

namespace zarvek {

void TaskGroup::spawn(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    std::lock_guard lock(mu_);
    reapLocked();
    task->thread = std::thread([this, task, work = std::move(work)] {
        work();
        std::lock_guard doneLock(mu_);
        task->done = true;
    });
    tasks_.push_back(task);
}

void TaskGroup::reapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if ((*it)->done && !(*it)->claimed) {
            (*it)->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskGroup::joinAll() {
    for (;;) {
        std::shared_ptr<Task> next;
        {
            std::lock_guard lock(mu_);
            reapLocked();
            for (auto& t : tasks_) {
                if (!t->claimed && t->thread.get_id() != std::this_thread::get_id()) {
                    t->claimed = true;
                    next = t;
                    break;
                }
            }
            if (!next) {
                return;
            }
        }
        next->thread.join();
        std::lock_guard lock(mu_);
        tasks_.remove(next);
    }
}

}  // namespace zarvek
