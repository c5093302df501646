#pragma once
// The one way this half of the platform layer starts a program that outlives us.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zarvek::posix {

// Starts `exe` with `args` in a session of its own, with /dev/null for its standard input and output, in
// `workDir` (empty: ours), with `env` (null: ours); found through PATH when `searchPath`. Reaped in the
// background; nobody waits for its end, and `onEnd`, when given, gets its wait status there.
Status spawnDetached(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir,
                     bool searchPath, char* const* env = nullptr, std::function<void(int)> onEnd = {});

}  // namespace zarvek::posix
