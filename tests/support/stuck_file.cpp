/*
 * Finds out whether a call gets stuck by timing it on a second thread.
 */
#include "support/stuck_file.h"

#include <future>
#include <thread>

namespace zarvek::testing {

bool returnsBeforeUnblocked(const std::function<void()>& call, const std::function<void()>& unblock,
                            Duration limit) {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread caller([&] {
        call();
        returned.set_value();
    });
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    // Runs even after a call that was in time; without it, join could wait for ever.
    unblock();
    caller.join();
    return inTime;
}

}  // namespace zarvek::testing
