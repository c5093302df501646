/*
 * Tells symbolic links from other files, and probes once whether this system can make them.
 */
#include "support/links.h"

#include <exception>

#include "base/file_io.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

bool isSymlink(const std::filesystem::path& path) {
    auto info = fileInfo(path, Links::DoNotFollow);
    return info && info->type == FileType::Symlink;
}

std::optional<std::string> symlinksUnavailable() {
    // The static runs the probe on the first call; later calls return the same answer, a failure
    // included.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        try {
            TempDir dir;
            makeSymlink(dir.write("target", "x"), dir / "link");
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }();
    return reason;
}

}  // namespace zarvek::testing
