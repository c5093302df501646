/*
 * Converts between UTF-8 text and paths, and between UTF-8 and UTF-16, replacing malformed input
 * instead of failing.
 */
#include "base/path_text.h"

#include "base/text.h"

namespace zarvek {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    // A char8_t string tells std::filesystem that the bytes are UTF-8 on every platform.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

std::u16string utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(char16_t(lead));
            ++i;
            continue;
        }
        const std::size_t len = text::utf8SequenceLength(utf8.substr(i));
        // Only the one bad byte is skipped, so decoding resumes at the next byte.
        if (len == 0) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // The mask drops the length bits of the lead byte: for two bytes it is 0x1F.
        std::uint32_t cp = lead & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which becomes the pair D83D DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t cp = utf16[i];
        // The bounds check comes before the look at the next unit, so a high surrogate at the end
        // falls through to the replacement below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        text::appendUtf8(out, cp);
    }
    return out;
}

}  // namespace zarvek
