#pragma once
// The threads a window shell runs the handler's calls on, so that a slow one (a folder dialog, a server's
// details, a slow disk) never holds up the window's own thread.

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/thread_safety.h"

namespace zarvek {

class HandlerWorkers {
  public:
    // `count` threads, at least one.
    explicit HandlerWorkers(int count);
    ~HandlerWorkers();
    HandlerWorkers(const HandlerWorkers&) = delete;
    HandlerWorkers& operator=(const HandlerWorkers&) = delete;

    void post(std::function<void()> job) EXCLUDES(mu_);
    // Runs the jobs already posted, then ends the threads.
    void stop() EXCLUDES(mu_);

  private:
    void work() EXCLUDES(mu_);

    Mutex mu_;
    CondVar cv_;
    std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);
    bool stopping_ GUARDED_BY(mu_) = false;
    std::vector<std::thread> threads_;
};

}  // namespace zarvek
