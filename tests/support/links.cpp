#include "support/links.h"

#include "base/file_io.h"

namespace zarvek::testing {

bool isSymlink(const std::filesystem::path& path) {
    auto info = fileInfo(path, Links::DoNotFollow);
    return info && info->type == FileType::Symlink;
}

}  // namespace zarvek::testing
