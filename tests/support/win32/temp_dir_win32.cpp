#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

#include "support/temp_dir_os.h"

namespace zarvek::testing::os {

std::filesystem::path makeUniqueFolder() {
    // %TEMP% as the system reports it, wide, so that a Cyrillic user name survives.
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / (L"zarvek-test-" + std::to_wstring(random() % 1000000000));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            return candidate;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

void makeRemovable(const std::filesystem::path& root) {
    auto clearReadOnly = [](const std::filesystem::path& p) {
        const DWORD attributes = ::GetFileAttributesW(p.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            ::SetFileAttributesW(p.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        }
    };
    std::error_code ec;
    // The iterator does not descend links or junctions, so nothing outside the folder is touched.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        clearReadOnly(it->path());
    }
    clearReadOnly(root);
}

}  // namespace zarvek::testing::os
