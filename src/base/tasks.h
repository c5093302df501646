#pragma once
// A group of background tasks. Every task is joined when the group is destroyed, so no task outlives
// the object it works on; tasks end on their own once the stop signal is raised.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zarvek {

class TaskGroup {
  public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { joinAll(); }

    void spawn(std::function<void()> work);
    // Waits for every task started so far, including tasks those tasks start.
    void joinAll();

  private:
    struct Task {
        std::thread thread;
        bool done = false;
        bool claimed = false;  // joinAll is joining it outside the lock
    };
    void reapLocked();

    std::mutex mu_;
    std::list<std::shared_ptr<Task>> tasks_;
};

}  // namespace zarvek
