/*
 * Puts the action and the UTF-8 path before a reason, wrapping that reason.
 */
#include "base/file_io.h"

#include <fmt/format.h>

#include "base/path_text.h"

namespace zarvek {

Error fileError(std::string_view what, const std::filesystem::path& path, const Error& reason) {
    return Error::wrapf(reason, "{} {}: {}", what, pathToUtf8(path));
}

}  // namespace zarvek
