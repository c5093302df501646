#pragma once
// File helpers. Every file the program rewrites goes through writeFileAtomic.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace zarvek {

// Where writeFileAtomic puts the data before the rename.
enum class TemporaryName {
    // path + ".tmp": a crash leaves at most this one stray file, which the next write replaces.
    Fixed,
    // path + ".tmp-" and a random suffix: writers that may run side by side (the release tool) never
    // share a temporary file.
    Unique,
};

struct AtomicWrite {
    unsigned mode = 0644;  // the new file's exact permission bits; the umask takes none away
    TemporaryName temporary = TemporaryName::Fixed;
};

// Writes a new temporary file beside path (created afresh, never through a link or into an existing
// file), flushes it to disk, then renames it over path: readers and a power cut see the old complete file
// or the new complete file, never a part of one. On any failure the temporary file is removed and path is
// left as it was. Missing parent folders are created (0755). With the fixed temporary name, one writer per
// path at a time.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, const AtomicWrite& how = {});

// The whole file; fails when it cannot be read or is larger than `limit` bytes.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t limit = std::size_t(1) << 31);

// The system's own text for the error number `code`, as the system words it, without a final full stop:
// an errno value on POSIX systems, a Windows error code (GetLastError(), WSAGetLastError()) on Windows.
std::string systemErrorText(int code);
// The same for an error of the standard library's file calls, whatever numbers its category holds (on
// Windows error_code::message() is not UTF-8 text).
std::string systemErrorText(const std::error_code& code);

// The common condition an error number (as above) stands for, when it is one systemErrorWords knows.
std::optional<std::errc> systemErrorCondition(int code);

// The error of a failed system call: short Russian words for a common error number (as above), the
// system's own text for any other. The system's own text is the error's detail, for the log.
Error systemError(int code);
Error systemError(const std::error_code& code);

// An error "what path: reason" for a failed call that gave the error number `code` (as above).
Error fileError(std::string_view what, const std::filesystem::path& path, int code);

}  // namespace zarvek
