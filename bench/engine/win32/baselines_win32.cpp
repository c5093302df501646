/*
 * Reference work for the benchmarks: one function counts regular files from their attributes, the
 * other reads and hashes files one after another on the calling thread.
 */
#include <windows.h>

#include <string>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/win32/wide.h"
#include "baselines.h"

namespace zarvek::bench {

const char* const kHashBaseline = "libcrypto SHA-256, one thread";

long long countRegularFiles(const std::filesystem::path& root, const std::vector<MFile>& files) {
    const std::wstring base = root.native() + L"\\";
    std::wstring name;
    long long regular = 0;
    for (const MFile& f : files) {
        // Keeps the string's capacity, so it grows only for a longer path.
        name.assign(base);
        name.append(win32::wide(f.Path));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // A failed query, a directory or a reparse point such as a symbolic link is left out of
        // the count without an error.
        if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) &&
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
            ++regular;
        }
    }
    return regular;
}

bool hashFilesBaseline(const std::vector<std::filesystem::path>& files) {
    std::string buffer(1 << 20, '\0');
    for (const std::filesystem::path& path : files) {
        auto file = File::openRead(path);
        if (!file) {
            return false;
        }
        Sha256 hash;
        for (;;) {
            auto n = file->read(buffer.data(), buffer.size());
            if (!n) {
                return false;
            }
            // Zero bytes mean end of file; an empty file stops here at once.
            if (*n == 0) {
                break;
            }
            hash.update(buffer.data(), *n);
        }
        // Only the digest's length is checked, 32 bytes as 64 hex digits, not its value.
        if (hash.finishHex().size() != 64) {
            return false;
        }
    }
    return true;
}

}  // namespace zarvek::bench
