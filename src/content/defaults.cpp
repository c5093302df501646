/*
 * Finds, reads and rewrites the fixed-size settings block inside the bytes of an executable.
 * Patching locates the single complete block, decodes its record, lets the caller edit it, encodes
 * it again at the same size and splices it into a copy. Searching, parsing and building all use
 * the end marker that blobEndMarker unmasks at run time, so they agree on one layout.
 */
#include "content/defaults.h"

#include "base/text.h"

namespace zarvek {

namespace {

constexpr std::uint8_t kEndMask = 0xA5;
// XOR with the same mask undoes itself: ':' is 0x3A, stored as 0x9F, and 0x9F ^ 0xA5 gives 0x3A
// again.
constexpr std::uint8_t masked(char c) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ kEndMask);
}
// Volatile: the compiler must read these bytes and cannot fold the unmasked text into a constant of its own.
const volatile std::uint8_t kMaskedEnd[kBlobEndSize] = {
    masked(':'), masked('Z'), masked('A'), masked('R'), masked('V'), masked('E'), masked('K'),
    masked('-'), masked('E'), masked('N'), masked('D'), masked('>'), masked('>'),
};

const char* const kDamaged = "блок встроенных настроек повреждён";

}  // namespace

std::string_view blobEndMarker() {
    // Built once, on the first call; the returned view points into this static string and so
    // outlives the caller.
    static const std::string text = [] {
        std::string s(kBlobEndSize, '\0');
        for (std::size_t i = 0; i < kBlobEndSize; ++i) {
            s[i] = static_cast<char>(kMaskedEnd[i] ^ kEndMask);
        }
        return s;
    }();
    return text;
}

Result<Defaults> ParseBlob(std::string_view block) {
    if (block.size() != kBlobSize || !block.starts_with(kBlobStart) || !block.ends_with(blobEndMarker())) {
        return fail(kDamaged);
    }
    // Trimming removes the padding spaces, leaving the JSON text alone for the decoder.
    std::string_view field = text::trim(block.substr(kBlobStart.size(), kBlobJSONSize));
    Defaults defaults;
    if (auto r = json::decode(field, defaults); !r) {
        return fail(Error::wrapf(r.error(), "блок встроенных настроек повреждён: {}"));
    }
    return defaults;
}

Result<std::string> MakeBlob(const Defaults& defaults) {
    std::string body = json::encode(defaults);
    // Exactly 4056 bytes still fit, with no padding at all.
    if (body.size() > kBlobJSONSize) {
        return fail("настройки не помещаются во встроенный блок (слишком длинные адреса)");
    }
    std::string block;
    block.reserve(kBlobSize);
    block += kBlobStart;
    block += body;
    // A record of 300 bytes gets 3756 spaces, so the end marker lands at offset 4083 whatever the
    // record's length.
    block.append(kBlobJSONSize - body.size(), ' ');
    block += blobEndMarker();
    return block;
}

Result<std::size_t> FindBlob(std::string_view data) {
    std::string_view end = blobEndMarker();
    std::optional<std::size_t> found;
    for (std::size_t p = data.find(kBlobStart); p != std::string_view::npos;
         p = data.find(kBlobStart, p + 1)) {
        if (data.size() - p < kBlobSize) {
            continue;  // too close to the end of the file to be a whole block
        }
        // A start marker without its end marker at the fixed distance, such as the program's own
        // kBlobStart constant, is passed over.
        if (data.substr(p + kBlobEndOffset, kBlobEndSize) != end) {
            continue;
        }
        // The search goes on after a first match, because with two complete blocks there is no
        // telling which one to change.
        if (found) {
            return fail("в файле несколько блоков настроек — это не лаунчер ZARVEK");
        }
        found = p;
    }
    if (!found) {
        return fail("в файле нет блока настроек — это не лаунчер ZARVEK");
    }
    return *found;
}

Result<Defaults> ReadExeDefaults(std::string_view data) {
    std::size_t offset = ZTRY(FindBlob(data));
    return ParseBlob(data.substr(offset, kBlobSize));
}

Result<std::string> PatchExeDefaults(std::string_view data, const std::function<Status(Defaults&)>& edit) {
    std::size_t offset = ZTRY(FindBlob(data));
    Defaults defaults = ZTRY(ParseBlob(data.substr(offset, kBlobSize)));
    ZTRY(edit(defaults));
    std::string block = ZTRY(MakeBlob(defaults));
    std::string out(data);
    // Old and new block have the same length, so all bytes outside it keep their offsets.
    out.replace(offset, kBlobSize, block);
    return out;
}

}  // namespace zarvek
