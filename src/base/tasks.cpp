/*
 * Runs each piece of work on a thread of its own and joins those threads later. A finishing thread
 * marks its task done under mu_, and the next spawn or joinAll reaps it. joinAll claims a task
 * before joining it with the lock released, so two callers never join the same thread.
 */
#include "base/tasks.h"

namespace zarvek {

void TaskGroup::spawn(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    // Held until the task is listed: work that itself calls joinAll blocks here first and then
    // finds its own id set.
    MutexLock lock(mu_);
    reapLocked();
    task->thread = std::thread([this, task, work = std::move(work)] {
        work();
        MutexLock doneLock(mu_);
        task->done = true;
        ended_.notifyAll();
    });
    task->id = task->thread.get_id();
    tasks_.push_back(task);
}

void TaskGroup::reapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        // A done thread needs mu_ no more, so joining it under the lock is brief.
        if ((*it)->done && !(*it)->claimed) {
            (*it)->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskGroup::joinAll() {
    const std::thread::id self = std::this_thread::get_id();
    MutexLock lock(mu_);
    for (;;) {
        reapLocked();
        std::shared_ptr<Task> next;
        bool othersRunning = false;
        for (auto& t : tasks_) {
            if (t->id == self) {
                continue;
            }
            if (!t->claimed) {
                t->claimed = true;
                next = t;
                break;
            }
            // Another caller joins this one; it still counts until its work has returned.
            othersRunning = othersRunning || !t->done;
        }
        if (next) {
            lock.unlock();
            next->thread.join();
            lock.lock();
            tasks_.remove(next);
            ended_.notifyAll();
            continue;
        }
        if (!othersRunning) {
            return;
        }
        ended_.wait(lock);
    }
}

}  // namespace zarvek
