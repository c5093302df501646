#pragma once
// One launcher at a time: the launcher lock that the running launcher holds, the wait of a start after a
// self-update for the previous launcher to end, and the hand-over of a second start to the running one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "platform/named_lock.h"

namespace zarvek {

inline constexpr std::string_view kLauncherUniqueId = "zarvek-project-launcher-5b7e1c";
// The name of the launcher lock, which the installer also tests to see whether a launcher runs.
inline constexpr std::string_view kLauncherMutexName = kLauncherUniqueId;

struct WaitRounds {
    int rounds = 100;
    Duration pause = std::chrono::milliseconds(150);
};

// Waits while `previousRuns` says the previous launcher still runs, checking once per round and pausing
// after each check. True when it has ended; false when the rounds ran out with it still running.
bool waitPreviousInstance(const std::function<bool()>& previousRuns, WaitRounds rounds = {});

struct InstanceClaim {
    std::optional<NamedLock> lock;  // set: this process is now the running launcher
    Status handedOver;              // without the lock: whether the running launcher took the start
};

// Takes the lock, or hands the start over to its holder. A holder that has the lock but no listener yet
// (it is starting) is given `patience` to open it; when the lock comes free meanwhile, this start takes it.
Result<InstanceClaim> claimInstance(const std::filesystem::path& dir, std::string_view name,
                                    Duration patience = std::chrono::seconds(3));

}  // namespace zarvek
