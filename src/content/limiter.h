#pragma once
// The shared download speed limit: a token bucket that every download worker of every job passes each
// block through, so the sum of all reads stays at the limit however many workers run.

#include <mutex>

#include "base/cancel.h"
#include "base/clock.h"

namespace zarvek {

class Limiter {
  public:
    explicit Limiter(const Clock& clock = systemClock()) : clock_(clock), last_(clock.steadyNow()) {}

    // Bytes per second; 0 or less lifts the limit. Starts a fresh bucket.
    void SetRate(double bytesPerSecond);
    double rate() const;
    // Called after n bytes were read; returns when reading may go on, or the cancellation error.
    Status Wait(const CancelToken& cancel, std::int64_t n);
    // The wait Wait would sleep for now, booking the n bytes (for tests with a manual clock).
    Duration reserve(std::int64_t n);

  private:
    const Clock& clock_;
    mutable std::mutex mu_;
    double rate_ = 0;
    double tokens_ = 0;
    SteadyTime last_;
};

// An absent limiter never waits.
inline Status limiterWait(Limiter* limiter, const CancelToken& cancel, std::int64_t n) {
    return limiter == nullptr ? Status{} : limiter->Wait(cancel, n);
}

}  // namespace zarvek
