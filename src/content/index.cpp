/*
 * Locates the index inside a game folder's state folder and converts it to and from JSON. Reading
 * goes through three layers: parseIndex reports why a text is rejected, readIndex drops that
 * reason and returns nothing, and LoadIndex turns nothing into an empty index.
 */
#include "content/index.h"

#include <optional>

#include "base/file.h"
#include "base/json.h"
#include "content/manifest.h"

namespace zarvek {

namespace {

// The document as read: "files" must be present and not null for the index to count.
struct IndexDocument {
    std::string Version;
    std::optional<std::map<std::string, idxEntry>> Files;
};

template <class V>
void jsonFields(V& v, IndexDocument& d) {
    v("version", d.Version);
    v("files", d.Files);
}

}  // namespace

std::filesystem::path stateDir(const std::filesystem::path& gameDir) {
    return gameDir / kStateDirName;
}

std::filesystem::path indexPath(const std::filesystem::path& gameDir) {
    return stateDir(gameDir) / kIndexFileName;
}

std::filesystem::path tmpDir(const std::filesystem::path& gameDir) {
    return stateDir(gameDir) / kTmpDirName;
}

std::string encodeIndex(const Index& index) {
    return json::encode(index);
}

Result<Index> parseIndex(std::string_view text) {
    IndexDocument doc;
    ZTRY(json::decode(text, doc));
    // An empty object passes: {"files":{}} gives an index with no entries, while {} stops here.
    if (!doc.Files) {
        return fail("в списке файлов нет поля files");
    }
    Index index;
    index.Version = std::move(doc.Version);
    // The dereference relies on the check above.
    index.Files = std::move(*doc.Files);
    return index;
}

std::optional<Index> readIndex(const std::filesystem::path& dir) {
    auto text = readFile(indexPath(dir));
    if (!text) {
        return std::nullopt;
    }
    auto index = parseIndex(*text);
    if (!index) {
        return std::nullopt;
    }
    return std::move(*index);
}

Index LoadIndex(const std::filesystem::path& dir) {
    // A caller that must tell a damaged index from an empty one needs readIndex instead.
    return readIndex(dir).value_or(Index{});
}

}  // namespace zarvek
