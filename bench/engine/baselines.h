#pragma once
// The plain ways of doing the engine's work that its benchmarks are measured against, in this system's form.
//   Linux:   an lstat of every file, one after another; one `openssl dgst -sha256` process over all files.
//   Windows: GetFileAttributesExW of every file, one after another (it follows no link either); one thread
//            of this process hashing all files with libcrypto's SHA-256, the work `openssl dgst` does, as
//            no openssl program is at hand there.

#include <filesystem>
#include <vector>

#include "content/manifest.h"

namespace zarvek::bench {

// How many of the files (their paths relative to `root`) are regular files, links not followed.
long long countRegularFiles(const std::filesystem::path& root, const std::vector<MFile>& files);

// Hashes every file the baseline's way; false when that failed.
bool hashFilesBaseline(const std::vector<std::filesystem::path>& files);
// The verify baseline, for the report line.
extern const char* const kHashBaseline;

}  // namespace zarvek::bench
