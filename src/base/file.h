#pragma once
// File helpers. Every file the program rewrites goes through writeFileAtomic.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvek {

// Writes path + ".tmp", flushes it to disk, then renames it over path: readers and a power cut see the old
// complete file or the new complete file, never a part of one. Missing parent folders are created (0755).
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// The whole file; fails when it cannot be read or is larger than `limit` bytes.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t limit = std::size_t(1) << 31);

// The OS error text of errno value `code` ("нет такого файла" style sentence, as the system words it).
std::string systemErrorText(int code);

// An error "what path: reason" for a failed call that set errno.
Error fileError(std::string_view what, const std::filesystem::path& path, int code);

}  // namespace zarvek
