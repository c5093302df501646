#pragma once
// The file index: a hash cache kept in the game folder's state folder. For every file the engine placed or
// verified it remembers size, modification time and hash, so that an unchanged file is trusted on the next
// check without being read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvek {

struct idxEntry {
    std::int64_t Size = 0;   // "s": size in bytes, as the manifest gives it
    std::int64_t MTime = 0;  // "m": modification time when verified or placed, ns since 1970 UTC
    std::string Hash;        // "h": SHA-256, 64 lower-case hexadecimal digits

    bool operator==(const idxEntry&) const = default;
};

struct Index {
    std::string Version;                    // "version": manifest version of the last finished job
    std::map<std::string, idxEntry> Files;  // "files": keyed by the clean manifest path
};

template <class V>
void jsonFields(V& v, idxEntry& e) {
    v("s", e.Size);
    v("m", e.MTime);
    v("h", e.Hash);
}

template <class V>
void jsonFields(V& v, Index& i) {
    v("version", i.Version);
    v("files", i.Files);
}

inline constexpr std::string_view kIndexFileName = "index.json";
inline constexpr std::string_view kTmpDirName = "tmp";

// The state folder of a game folder, and the files in it.
std::filesystem::path stateDir(const std::filesystem::path& gameDir);
std::filesystem::path indexPath(const std::filesystem::path& gameDir);
std::filesystem::path tmpDir(const std::filesystem::path& gameDir);

// The index of a game folder. Never fails: a missing, unreadable or damaged index is an empty one, which
// costs one full hash of the folder and nothing else.
Index LoadIndex(const std::filesystem::path& dir);
// The same, but nothing when the file is missing, unreadable or damaged.
std::optional<Index> readIndex(const std::filesystem::path& dir);

// The index text as it is written: compact, members in ascending order of the key.
std::string encodeIndex(const Index& index);
// The index from its text; an error when the text is not an index (a missing or null "files" included).
Result<Index> parseIndex(std::string_view text);

}  // namespace zarvek
