/*
 * Stages links and read-only files with direct POSIX calls. Names are examined with lstat, which
 * looks at a link itself, so a link to a missing target still counts as made.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <exception>

#include "base/planted.h"
#include "support/links.h"

namespace zarvek::testing {

std::string plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    try {
        makeSymlink(target, link);
    } catch (const std::exception& e) {
        return e.what();
    }
    struct ::stat st {};
    return ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? std::string() : "no link was made";
}

std::string makeJunction(const std::filesystem::path&, const std::filesystem::path&) {
    return "junctions exist only on Windows";
}

std::string makeHardLink(const std::filesystem::path& existing, const std::filesystem::path& link) {
    return ::link(existing.c_str(), link.c_str()) == 0 ? std::string() : std::string(std::strerror(errno));
}

// chmod follows links, so a link is left alone, as is a missing path. The mask clears the three
// write bits: 0644 becomes 0444.
void setReadOnly(const std::filesystem::path& path) {
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        ::chmod(path.c_str(), st.st_mode & 07555);
    }
}

// A path that cannot be examined counts as not read-only.
bool isReadOnly(const std::filesystem::path& path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

std::string wineVersion() {
    return {};
}

}  // namespace zarvek::testing
