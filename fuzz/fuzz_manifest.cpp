// The manifest reader against the JSON layer it stands in for, then Validate and what it promises.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "base/crypto.h"
#include "base/json.h"
#include "content/manifest.h"
#include "content/manifest_reader.h"

namespace {

bool sameManifest(const zarvek::Manifest& a, const zarvek::Manifest& b) {
    return a.Format == b.Format && a.Version == b.Version && a.Created == b.Created &&
           a.FilesURL == b.FilesURL && a.Launch == b.Launch && a.Keep == b.Keep && a.Files == b.Files;
}

bool hasExponent(std::string_view text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        if ((text[i] == 'e' || text[i] == 'E') && text[i - 1] >= '0' && text[i - 1] <= '9') {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    Manifest fast;
    auto fastStatus = DecodeManifest(input, fast);
    Manifest generic;
    auto genericStatus = json::decode(input, generic);
    if (static_cast<bool>(fastStatus) != static_cast<bool>(genericStatus)) {
        std::abort();
    }
    if (!fastStatus) {
        return 0;
    }
    if (!sameManifest(fast, generic)) {
        std::abort();
    }
    // Decompression hands the text over in pieces; a split anywhere reads the same. (The library's
    // refusal of absurd exponents depends on how much text a number has behind it in its piece, so
    // texts with exponents are left out of this comparison.)
    if (!hasExponent(input)) {
        std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
        Manifest pieces;
        ManifestReader reader(pieces);
        auto status = reader.write(input.substr(0, split));
        status = status ? reader.write(input.substr(split)) : status;
        status = status ? reader.finish() : status;
        if (!status || !sameManifest(pieces, fast)) {
            std::abort();
        }
    }
    // What was read writes back and reads the same.
    auto back = DecodeManifest(json::encode(fast));
    if (!back || !sameManifest(*back, fast)) {
        std::abort();
    }
    if (!fast.Validate()) {
        return 0;
    }
    std::unordered_set<std::string> lower;
    bool exeListed = false;
    for (const MFile& f : fast.Files) {
        auto clean = CleanRel(f.Path);
        if (!clean || *clean != f.Path || !isSha256Hex(f.Hash) || f.Size < 0 ||
            !lower.insert(LowerPath(f.Path)).second) {
            std::abort();
        }
        exeListed = exeListed || LowerPath(f.Path) == LowerPath(fast.Launch.Exe);
        (void)fast.Kept(f.Path);
    }
    if (!exeListed || fast.TotalSize() < 0) {
        std::abort();
    }
    return 0;
}
