#pragma once
// Setting a file's or a folder's modification time, for tests that prove nothing was written somewhere.
// The Windows build's standard library cannot set a folder's time, so it goes through here.

#include <filesystem>

namespace zarvek::testing {

// Sets the modification time of `path` (a file or a folder, never through a link's target on Windows);
// throws when the system refuses.
void setLastWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type when);

}  // namespace zarvek::testing
