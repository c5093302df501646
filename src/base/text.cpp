/*
 * Reads and writes UTF-8 by code point and, on top of that, trims, cuts, quotes and formats text
 * for people. utf8SequenceLength is the one judge of what is valid; decodeAt relies on its verdict
 * and turns a bad byte into a one-byte step, so the loops of trim, cutCodePoints and
 * codePointCount move forward on broken input too. quote asks for the length itself, because it
 * must show bad bytes rather than replace them. The number and ASCII helpers stand apart, and no
 * function keeps state between calls.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <limits>

namespace zarvek::text {

std::size_t utf8SequenceLength(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop below, which would otherwise read past the end of a sequence cut
    // short.
    if (s.size() < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len. It refuses overlong forms:
    // C0 AF decodes to 0x2F, below 0x80, so the result is 0. Surrogates are refused as well: ED A0
    // 80 decodes to 0xD800.
    static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Decodes one code point; invalid bytes count as one code point each.
static std::uint32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
    len = utf8SequenceLength(s.substr(i));
    if (len == 0) {
        // A length of at least 1 keeps the callers' loops from standing still; they call only with
        // i inside s.
        len = 1;
        return 0xFFFD;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (len == 1) {
        return c;
    }
    // The sequence has passed the check above, so its bytes are combined without another look: D0
    // 91 gives 0x10 << 6 | 0x11 = 0x411.
    std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return cp;
}

// The replacement value 0xFFFD is not in the list, so an invalid byte counts as text and stops
// trimming.
static bool isSpace(std::uint32_t cp) {
    switch (cp) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The result is a view into s and lives no longer than the text behind it.
std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len = 0;
        if (!isSpace(decodeAt(s, start, len))) {
            break;
        }
        start += len;
    }
    // Goes forward to the end and remembers where the last non-space stopped, since UTF-8 is
    // decoded from its lead byte. For " a b " start is 1 and the last non-space ends at 4, which
    // leaves "a b". Text of spaces alone leaves both at the end, so the view is empty.
    std::size_t end = start;
    std::size_t lastNonSpaceEnd = start;
    while (end < s.size()) {
        std::size_t len = 0;
        bool space = isSpace(decodeAt(s, end, len));
        end += len;
        if (!space) {
            lastNonSpaceEnd = end;
        }
    }
    return s.substr(start, lastNonSpaceEnd - start);
}

std::string cutCodePoints(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < s.size() && count < n) {
        std::size_t len = 0;
        decodeAt(s, i, len);
        i += len;
        ++count;
    }
    // i has moved by whole sequences, so the cut never splits a valid character.
    return std::string(s.substr(0, i));
}

std::string clip(std::string_view s, std::size_t n) {
    // Trimming comes first, so leading spaces don't use up n; the cut can still leave a space at
    // the end: "a b" with n = 2 gives "a ".
    return cutCodePoints(trim(s), n);
}

std::size_t codePointCount(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) {
        std::size_t len = 0;
        decodeAt(s, i, len);
        i += len;
    }
    return count;
}

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = utf8SequenceLength(s.substr(i));
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

// The range of cp is not checked here, so the caller must pass a real code point. The lead byte
// carries the top bits and each following byte six more: 0x411 becomes D0 91.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

static bool isPrintable(std::uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F) {
        return false;
    }
    if (cp >= 0x80 && cp < 0xA0) {
        return false;
    }
    // Format and separator characters that would hide or move text.
    if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
        (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) {
        return false;
    }
    if (cp >= 0xE000 && cp <= 0xF8FF) {
        return false;  // private use
    }
    return true;
}

std::string quote(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = utf8SequenceLength(s.substr(i));
        // Handled before decoding, so that a bad byte FF is shown as \xff while a genuine U+FFFD
        // in the text stays as it is.
        if (len == 0) {
            auto c = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
            ++i;
            continue;
        }
        std::size_t dummy = 0;
        std::uint32_t cp = decodeAt(s, i, dummy);
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (isPrintable(cp)) {
                    // Copies the original bytes; there is no need to encode cp again.
                    out.append(s.substr(i, len));
                } else if (cp < 0x80) {
                    out += "\\x";
                    out.push_back(hex[cp >> 4]);
                    out.push_back(hex[cp & 0xf]);
                } else if (cp < 0x10000) {
                    out += fmt::format("\\u{:04x}", cp);
                } else {
                    out += fmt::format("\\U{:08x}", cp);
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string HumanBytes(std::int64_t n) {
    // Negative counts also end here and are printed in bytes, undivided.
    if (n < 1024) {
        return fmt::format("{} Б", n);
    }
    static constexpr const char* units[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
    double value = static_cast<double>(n);
    std::size_t unit = 0;
    // Stops at index 4, the last unit, so a larger value just grows in front of it.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // One decimal below 100, none from there on: 1536 / 1024 = 1.5 is shown as "1,5 КБ".
    std::string number = value < 100 ? fmt::format("{:.1f}", value) : fmt::format("{:.0f}", value);
    for (char& c : number) {
        if (c == '.') {
            c = ',';
        }
    }
    return number + " " + units[unit];
}

std::string_view plural(std::int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    // The remainder keeps the sign of n, so its magnitude is taken after the division (negating the
    // smallest 64-bit value itself would overflow).
    std::int64_t lastTwo = n % 100;
    if (lastTwo < 0) {
        lastTwo = -lastTwo;
    }
    // The teens go first, because their last digit would mislead: 112 leaves 12 and takes many,
    // while 22 goes on to last = 2 and takes few.
    if (lastTwo >= 11 && lastTwo <= 19) {
        return many;
    }
    const std::int64_t last = lastTwo % 10;
    if (last == 1) {
        return one;
    }
    if (last >= 2 && last <= 4) {
        return few;
    }
    return many;
}

std::string countOf(std::int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    return fmt::format("{} {}", n, plural(n, one, few, many));
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of multi-byte characters lie outside A–Z, so UTF-8 text stays intact and letters
        // beyond ASCII keep their case.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
    // Lowering keeps the length, so different sizes settle the answer without building the two
    // copies.
    return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

std::int64_t parseIntSaturating(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) {
        return 0;
    }
    constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
    constexpr auto minValue = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        int digit = c - '0';
        // After an overflow the loop still checks the remaining characters, so a long number
        // followed by a letter reads as 0 and not as the limit.
        if (!overflow) {
            if (negative) {
                // Negative numbers are built downwards, because the smallest value has no positive
                // counterpart. The test comes before the multiplication, which could itself
                // overflow: at -922337203685477580 a digit 8 still fits and gives exactly
                // minValue, while 9 moves the bound to -922337203685477579 and counts as overflow.
                if (value < (minValue + digit) / 10) {
                    overflow = true;
                } else {
                    value = value * 10 - digit;
                }
            } else if (value > (maxValue - digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    if (overflow) {
        return negative ? minValue : maxValue;
    }
    return value;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Letters continue after the ten digits: 'c' gives 2 + 10 = 12.
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace zarvek::text
