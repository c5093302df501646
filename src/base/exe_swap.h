#pragma once
// Puts a new build of the launcher's executable in its place: the one swap of the self-update and of the
// installer.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace zarvek {

// Replaces `exe` by `fresh`, keeping the previous executable as `old`; the three are names in one folder,
// and every step goes through that folder without following a link below it. `fresh` must be a file of
// its own there, never a link. On POSIX systems a runnable file stays under the executable's name at every
// instant: the previous one is first kept under `old` (a second name for the same file, or a copy where
// the volume has no such names), then `fresh` takes the name in one rename. Windows cannot replace a
// running program, only rename it: there the running file moves to `old` and `fresh` takes the freed
// name, and a failure of that moves the running file back. Where no executable stands yet, `fresh` simply
// takes the name. A failure leaves `exe` as it was. `afterStep` (may be empty) hears the name of every
// step done ("remove old", "keep old", "rename new"); tests look at the folder there, where a crash could
// cut the swap.
Status swapExecutable(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                      const std::filesystem::path& old,
                      const std::function<void(std::string_view step)>& afterStep = {});

}  // namespace zarvek
