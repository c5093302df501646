/*
 * Creates a uniquely named folder for one test and deletes it with its contents in the destructor.
 * Files are written and read in binary mode, so bytes pass unchanged. Creation throws on failure,
 * while removal uses error codes because a destructor must not throw.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <stdexcept>

#include <stdlib.h>
#include <sys/stat.h>

namespace zarvek::testing {

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so the pattern holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zarvek-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make folders read-only on purpose; give the owner write access back so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so a link to a folder is skipped to leave its target's mode alone.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            ::chmod(it->path().c_str(), 0755);
        }
    }
    ::chmod(path_.c_str(), 0755);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view data) const {
    std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return p;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zarvek::testing
