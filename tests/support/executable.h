#pragma once
// Whether a file can be started as a program, for tests of the self-update and the release tool. POSIX
// keeps that in the file's mode; Windows decides by the name and needs no bit.

#include <filesystem>

namespace zarvek::testing {

// Gives the file the mode of a program (0755); on Windows only clears its read-only state.
void makeExecutable(const std::filesystem::path& path);
// Whether this process may start the file: the execute permission (POSIX), a regular file (Windows).
bool isExecutable(const std::filesystem::path& path);

}  // namespace zarvek::testing
