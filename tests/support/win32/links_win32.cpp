#include <windows.h>

#include <stdexcept>

#include "base/path_text.h"
#include "support/links.h"

namespace zarvek::testing {

void makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (std::filesystem::is_directory(target, ec)) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        throw std::runtime_error("cannot link " + pathToUtf8(link) + " to " + pathToUtf8(target) +
                                 ": error " + std::to_string(::GetLastError()));
    }
}

}  // namespace zarvek::testing
