#pragma once
// What the file layer's tests plant besides symbolic links (support/links.h): junctions, second names of a
// file and the read-only state, made and read by the system's own calls rather than the layer under test.
// The makers return an empty text on success, else the system's reason, so that a test whose system
// cannot stage one skips saying why.

#include <filesystem>
#include <string>

namespace zarvek::testing {

// A symbolic link at `link` to `target` through support/links.h, checked afterwards by the system's own
// look at the name: a system may report a link made that is not there (Wine 8's CreateSymbolicLinkW).
std::string plantSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// A junction (a mount point) at `link`, a folder that must not exist yet, to the folder `target`. Only
// Windows has them; elsewhere the reason says so.
std::string makeJunction(const std::filesystem::path& target, const std::filesystem::path& link);
// A second name `link` for the file `existing`.
std::string makeHardLink(const std::filesystem::path& existing, const std::filesystem::path& link);

// The read-only state the way the system keeps it: no write bit for anyone (POSIX), the read-only
// attribute (Windows). Never through a link.
void setReadOnly(const std::filesystem::path& path);
bool isReadOnly(const std::filesystem::path& path);

// Wine's version when the test runs under Wine, else empty: for the few cases whose Windows behaviour
// Wine does not have, which then skip saying so.
std::string wineVersion();

}  // namespace zarvek::testing
