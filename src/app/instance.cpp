/*
 * Settles which process is the running launcher. claimInstance alternates between trying the lock
 * and asking its holder to show itself until one succeeds or patience runs out, while
 * waitPreviousInstance is a bounded poll of a check the caller supplies.
 */
#include "app/instance.h"

#include <thread>

#include "platform/hand_over.h"

namespace zarvek {

bool waitPreviousInstance(const std::function<bool()>& previousRuns, WaitRounds rounds) {
    for (int i = 0; i < rounds.rounds; ++i) {
        if (!previousRuns()) {
            return true;
        }
        // With the defaults, 100 pauses of 150 ms give up after about 15 seconds.
        std::this_thread::sleep_for(rounds.pause);
    }
    return false;
}

Result<InstanceClaim> claimInstance(const std::filesystem::path& dir, std::string_view name,
                                    Duration patience) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    Status lastAnswer;
    for (;;) {
        auto lock = ZTRY(NamedLock::tryAcquire(dir, name));
        if (lock) {
            return InstanceClaim{std::move(lock), {}};
        }
        lastAnswer = askToShow(dir, name, 2s);
        // The deadline is tested after a full attempt, so even zero patience tries the lock and
        // the holder once.
        if (lastAnswer || std::chrono::steady_clock::now() >= deadline) {
            return InstanceClaim{std::nullopt, lastAnswer};
        }
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace zarvek
