#pragma once
// One cancellation token for jobs, requests and the stop signal: cancelled explicitly, by a deadline, or
// by its parent. Waiting on a token wakes as soon as any of these fires.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace zarvek {

class CancelToken {
  public:
    // A token that fires only when cancelled.
    static CancelToken make();
    // A token that is never cancelled.
    static CancelToken none();

    // A child that fires with this token, when cancelled itself, or at the deadline.
    CancelToken child() const;
    CancelToken withDeadline(SteadyTime deadline) const;
    CancelToken withTimeout(Duration timeout) const {
        return withDeadline(std::chrono::steady_clock::now() + timeout);
    }

    // Idempotent; wakes every waiter and fires every child.
    void cancel() const;
    bool cancelled() const;
    // The reason, once cancelled: "операция отменена" (Cancelled) or "истекло время ожидания" (Deadline).
    std::optional<Error> error() const;
    Status check() const;

    // Waits up to `timeout`; returns the cancellation error if the token fired first.
    Status sleepFor(Duration timeout) const;
    // Blocks until cancelled.
    void wait() const;

    // Called once when the token fires (at once when it already has). Returns an id for removal.
    std::size_t onCancel(std::function<void()> callback) const;
    void removeCallback(std::size_t id) const;

    std::optional<SteadyTime> deadline() const;

  private:
    struct State;
    explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

extern const Error errCancelledValue;

}  // namespace zarvek
