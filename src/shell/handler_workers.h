#pragma once
// The threads a window shell runs the handler's calls on, so that a slow one (a folder dialog, a server's
// details, a slow disk) never holds up the window's own thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvek {

class HandlerWorkers {
  public:
    // `count` threads, at least one.
    explicit HandlerWorkers(int count);
    ~HandlerWorkers();
    HandlerWorkers(const HandlerWorkers&) = delete;
    HandlerWorkers& operator=(const HandlerWorkers&) = delete;

    void post(std::function<void()> job);
    // Runs the jobs already posted, then ends the threads.
    void stop();

  private:
    void work();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;  // guarded by mu_
    bool stopping_ = false;                   // guarded by mu_
    std::vector<std::thread> threads_;
};

}  // namespace zarvek
