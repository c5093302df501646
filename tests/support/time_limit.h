#pragma once
// A time limit for a test that waits on something that might never end (an engine, a launcher job, a
// child process): when the limit (a multiple of it in sanitizer builds) passes before the object goes, the
// process says which test overran and ends at once, so a regression fails in seconds instead of hanging
// until the runner gives up. Ending the process is the only safe way out: the thread that hangs still
// uses the test's objects.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"

namespace zarvek::testing {

class TimeLimit {
  public:
    explicit TimeLimit(Duration limit = std::chrono::seconds(30));
    ~TimeLimit();
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;  // guarded by mu_
    std::string test_;
    std::thread watcher_;
};

}  // namespace zarvek::testing
