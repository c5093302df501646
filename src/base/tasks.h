#pragma once
// A group of background tasks. Every task is joined when the group is destroyed, so no task outlives
// the object it works on; tasks end on their own once the stop signal is raised.

#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/thread_safety.h"

namespace zarvek {

class TaskGroup {
  public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { joinAll(); }

    void spawn(std::function<void()> work) EXCLUDES(mu_);
    // Waits until every task started so far has ended, including tasks those tasks start; called from a
    // task of the group, it waits for all the others. Several callers may wait at once.
    void joinAll() EXCLUDES(mu_);

  private:
    struct Task {
        std::thread thread;
        std::thread::id id;    // of `thread`, readable while another caller joins it
        bool done = false;     // its work has returned
        bool claimed = false;  // a joinAll is joining it outside the lock
    };
    void reapLocked() REQUIRES(mu_);

    Mutex mu_;
    CondVar ended_;  // a task's work returned, or a claimed task was joined
    std::list<std::shared_ptr<Task>> tasks_ GUARDED_BY(mu_);
};

}  // namespace zarvek
