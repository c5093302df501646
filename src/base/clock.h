#pragma once
// Time is passed in: code that must behave the same in tests asks a Clock for "now" instead of the OS.

#include <atomic>
#include <chrono>
#include <string>

#include "base/thread_safety.h"

namespace zarvek {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic time for intervals, deadlines and rates.
    virtual SteadyTime steadyNow() const = 0;
    // Calendar time for what is shown or stored (file ages, notices).
    virtual WallTime wallNow() const = 0;
};

class SystemClock final : public Clock {
  public:
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock.
const Clock& systemClock();

// "2026-12-18 21:43:00": the time in the local time zone, as the log writes it.
std::string localTimestamp(WallTime t);

// A clock that moves only when a test advances it.
class ManualClock final : public Clock {
  public:
    ManualClock() : steady_(SteadyTime{} + std::chrono::hours(1)), wall_(std::chrono::system_clock::now()) {}
    SteadyTime steadyNow() const override {
        MutexLock lock(mu_);
        return steady_;
    }
    WallTime wallNow() const override {
        MutexLock lock(mu_);
        return wall_;
    }
    void advance(Duration d) {
        MutexLock lock(mu_);
        steady_ += d;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }

  private:
    mutable Mutex mu_;
    SteadyTime steady_ GUARDED_BY(mu_);
    WallTime wall_ GUARDED_BY(mu_);
};

}  // namespace zarvek
