#pragma once
// The shared download speed limit: a token bucket that every download worker of every job passes each
// block through, so the sum of all reads stays at the limit however many workers run.

#include "base/cancel.h"
#include "base/clock.h"
#include "base/thread_safety.h"

namespace zarvek {

class Limiter {
  public:
    explicit Limiter(const Clock& clock = systemClock()) : clock_(clock), last_(clock.steadyNow()) {}

    // Bytes per second; 0 or less lifts the limit. Starts a fresh bucket.
    void SetRate(double bytesPerSecond) EXCLUDES(mu_);
    double rate() const EXCLUDES(mu_);
    // Called after n bytes were read; returns when reading may go on, or the cancellation error.
    Status Wait(const CancelToken& cancel, std::int64_t n) EXCLUDES(mu_);
    // The wait Wait would sleep for now, booking the n bytes (for tests with a manual clock).
    Duration reserve(std::int64_t n) EXCLUDES(mu_);

  private:
    const Clock& clock_;
    mutable Mutex mu_;
    double rate_ GUARDED_BY(mu_) = 0;
    double tokens_ GUARDED_BY(mu_) = 0;
    SteadyTime last_ GUARDED_BY(mu_);
};

// An absent limiter never waits.
inline Status limiterWait(Limiter* limiter, const CancelToken& cancel, std::int64_t n) {
    return limiter == nullptr ? Status{} : limiter->Wait(cancel, n);
}

}  // namespace zarvek
