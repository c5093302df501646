#pragma once
// Running the crash child under the durability shim, and doing to the files afterwards what a power cut
// would: every byte written since a file's last flush reads as zero, its size and time unchanged.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zarvek::testing {

struct ChildRun {
    bool cut = false;  // ended by the shim's SIGKILL
    int exitCode = -1;
    std::string cutKind;  // the event it was cut before: "write", "flush", "syncfs", "rename", "unlink"
};

// The events of a shim log, in order: 'W', 'F', 'S', 'R', 'U' (the cut itself is not an event).
std::vector<char> shimEvents(const std::filesystem::path& log);

// Runs the crash child with `args`, the shim logging to `log` and cutting at event `cutAt` (0: never).
// `extraEnv` entries are "NAME=value".
ChildRun runUnderShim(const std::vector<std::string>& args, const std::filesystem::path& log, long cutAt,
                      const std::vector<std::string>& extraEnv = {});

// Zeroes every byte of the files below `folder` that the log shows written and not flushed since, keeping
// sizes and times; the number of files changed.
int powerCut(const std::filesystem::path& log, const std::filesystem::path& folder);

}  // namespace zarvek::testing
