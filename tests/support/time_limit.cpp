/*
 * Ends the whole process with code 3 when a TimeLimit object outlives its limit. The constructor
 * starts a watcher thread that sleeps on cv_ until done_ is set or time runs out; the destructor
 * sets done_, wakes the watcher and joins it.
 */
#include "support/time_limit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace zarvek::testing {

namespace {

// Sanitizer builds run several times slower; the limits are meant for the plain build.
constexpr int kSlowdown =
#if defined(__SANITIZE_THREAD__)
    6;
#elif defined(__SANITIZE_ADDRESS__)
    3;
#else
    1;
#endif

}  // namespace

TimeLimit::TimeLimit(Duration givenLimit) {
    // The default of 30 s becomes 180 s with the thread sanitizer and 90 s with the address
    // sanitizer.
    const Duration limit = givenLimit * kSlowdown;
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        test_ = std::string(info->test_suite_name()) + "." + info->name();
    }
    watcher_ = std::thread([this, limit] {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(
                stderr, "%s: still waiting after its time limit of %lld ms; stopped\n",
                test_.empty() ? "test" : test_.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
            std::fflush(stderr);
            std::_Exit(3);
        }
    });
}

TimeLimit::~TimeLimit() {
    {
        // Without the lock, done_ could be set between the watcher's check and its sleep, and the
        // wake-up would be lost.
        std::lock_guard lock(mu_);
        done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
}

}  // namespace zarvek::testing
