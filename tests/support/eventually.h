#pragma once
// Polling for tests that watch another process or a window: no event to wait on, only a state to look at.

#include <chrono>
#include <functional>
#include <thread>

#include "base/clock.h"

namespace zarvek::testing {

// Polls every 50 ms until the condition holds or the time is up; the last look decides.
inline bool eventually(const std::function<bool()>& condition, Duration timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

}  // namespace zarvek::testing
