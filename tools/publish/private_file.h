#pragma once
// A file that only the user running the release tool may open: the project's private signing key.

#include <filesystem>

#include "base/error.h"

namespace zarvek::publish {

// Leaves the newly created, still empty file at `path` open to the current user alone, before anything
// secret is written into it. POSIX: the file was created 0600 in one step, nothing is left to do.
// Windows: the rights inherited from the folder (which may let other users read it) are replaced by one
// entry for the current user.
Status restrictToOwner(const std::filesystem::path& path);

}  // namespace zarvek::publish
