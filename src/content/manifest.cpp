#include "content/manifest.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace zarvek {

namespace {

constexpr std::size_t kMaxPathBytes = 400;

// ---- letter case ------------------------------------------------------------------------------------

std::uint32_t lowerCodePoint(std::uint32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'A' && cp <= 'Z') ? cp + 0x20 : cp;
    }
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) {
        return cp + 0x20;
    }
    if (cp >= 0x100 && cp <= 0x17F) {
        if (cp == 0x130) {
            return 'i';
        }
        if (cp == 0x178) {
            return 0xFF;
        }
        if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
            return (cp % 2 == 1) ? cp + 1 : cp;
        }
        if (cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17F) {
            return cp;
        }
        return (cp % 2 == 0) ? cp + 1 : cp;
    }
    if (cp >= 0x370 && cp <= 0x3FF) {
        if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) {
            return cp + 0x20;
        }
        switch (cp) {
            case 0x386:
                return 0x3AC;
            case 0x388:
            case 0x389:
            case 0x38A:
                return cp + 0x25;
            case 0x38C:
                return 0x3CC;
            case 0x38E:
            case 0x38F:
                return cp + 0x3F;
            default:
                return cp;
        }
    }
    if (cp >= 0x400 && cp <= 0x4FF) {
        if (cp <= 0x40F) {
            return cp + 0x50;
        }
        if (cp <= 0x42F) {
            return cp + 0x20;
        }
        if ((cp >= 0x460 && cp <= 0x481) || (cp >= 0x48A && cp <= 0x4BF) || (cp >= 0x4D0 && cp <= 0x4FF)) {
            return (cp % 2 == 0) ? cp + 1 : cp;
        }
        if (cp == 0x4C0) {
            return 0x4CF;
        }
        if (cp >= 0x4C1 && cp <= 0x4CE) {
            return (cp % 2 == 1) ? cp + 1 : cp;
        }
        return cp;
    }
    if (cp >= 0x531 && cp <= 0x556) {
        return cp + 0x30;
    }
    return cp;
}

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

// Appends the lower-case form of s. Bytes that are not valid UTF-8 are copied as they are.
void appendLower(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = text::utf8SequenceLength(s.substr(i));
        if (len != 2) {
            // Every letter folded here has a two-byte form; the rest passes through.
            std::size_t n = len == 0 ? 1 : len;
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        std::uint32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        appendUtf8(out, lowerCodePoint(cp));
        i += 2;
    }
}

// ---- path rules -------------------------------------------------------------------------------------

bool reservedDeviceName(std::string_view element) {
    std::size_t dot = element.find('.');
    std::string_view stem = element.substr(0, dot);
    if (stem.size() != 3 && stem.size() != 4) {
        return false;
    }
    char lower[4] = {};
    for (std::size_t i = 0; i < stem.size(); ++i) {
        char c = stem[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    }
    std::string_view l(lower, stem.size());
    if (l.size() == 3) {
        return l == "con" || l == "prn" || l == "aux" || l == "nul";
    }
    std::string_view prefix = l.substr(0, 3);
    return (prefix == "com" || prefix == "lpt") && l[3] >= '1' && l[3] <= '9';
}

bool validElement(std::string_view e) {
    if (e.empty() || e == "." || e == "..") {
        return false;
    }
    if (e.back() == ' ' || e.back() == '.') {
        return false;
    }
    for (char ch : e) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
            return false;
        }
    }
    return !reservedDeviceName(e);
}

Error badPath(std::string_view path) {
    return Error(fmt::format("недопустимый путь {}", text::quote(path)));
}

// Checks a path whose separators are already "/"; the clean form is the path itself.
Status checkSlashedPath(std::string_view path) {
    if (path.front() == '/' || path.find(':') != std::string_view::npos) {
        return fail(badPath(path));
    }
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string_view element =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!validElement(element)) {
            return fail(badPath(path));
        }
        if (first && text::equalFoldAscii(element, kStateDirName)) {
            return fail(badPath(path));
        }
        first = false;
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return {};
}

// CleanRel in place: separators turned to "/", then checked. Nothing else changes, so the string is the
// clean form when this succeeds.
Status cleanInPlace(std::string& path) {
    if (path.empty() || path.size() > kMaxPathBytes) {
        return fail("пустой или слишком длинный путь");
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return checkSlashedPath(path);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The set of lower-case paths seen so far: one arena of folded text and an open-addressing table of
// indices into it, sized once for every file, so that duplicates cost one probe per file.
class LowerPathSet {
  public:
    explicit LowerPathSet(std::size_t expected, std::size_t arenaBytes) {
        std::size_t slots = 16;
        while (slots < expected * 2) {
            slots *= 2;
        }
        table_.assign(slots, kEmpty);
        mask_ = slots - 1;
        spans_.reserve(expected);
        arena_.reserve(arenaBytes);
    }

    // False when an equal (folded) path was inserted before.
    bool insert(std::string_view path) {
        std::size_t begin = arena_.size();
        appendLower(arena_, path);
        std::string_view folded(arena_.data() + begin, arena_.size() - begin);
        std::size_t slot = std::hash<std::string_view>{}(folded)&mask_;
        while (table_[slot] != kEmpty) {
            if (view(table_[slot]) == folded) {
                arena_.resize(begin);
                return false;
            }
            slot = (slot + 1) & mask_;
        }
        table_[slot] = static_cast<std::uint32_t>(spans_.size());
        spans_.push_back({begin, folded.size()});
        return true;
    }

    bool contains(std::string_view path) const {
        std::string folded;
        appendLower(folded, path);
        std::size_t slot = std::hash<std::string_view>{}(folded)&mask_;
        while (table_[slot] != kEmpty) {
            if (view(table_[slot]) == folded) {
                return true;
            }
            slot = (slot + 1) & mask_;
        }
        return false;
    }

  private:
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    struct Span {
        std::size_t begin;
        std::size_t size;
    };
    std::string_view view(std::uint32_t index) const {
        const Span& s = spans_[index];
        return std::string_view(arena_.data() + s.begin, s.size);
    }

    std::string arena_;
    std::vector<Span> spans_;
    std::vector<std::uint32_t> table_;
    std::size_t mask_ = 0;
};

// ---- keep patterns ----------------------------------------------------------------------------------

// One code point of s at i (invalid bytes count as one character each); advances i.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
    std::size_t len = text::utf8SequenceLength(s.substr(i));
    auto c = static_cast<unsigned char>(s[i]);
    if (len <= 1) {
        ++i;
        return c;
    }
    std::uint32_t cp = c & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    i += len;
    return cp;
}

// A character class after its "[": sets `end` past the closing "]". False when it is not well formed.
bool parseClass(std::string_view p, std::size_t start, std::size_t& end) {
    std::size_t i = start;
    if (i < p.size() && p[i] == '^') {
        ++i;
    }
    std::size_t items = 0;
    while (true) {
        if (i >= p.size()) {
            return false;
        }
        if (p[i] == ']' && items > 0) {
            end = i + 1;
            return true;
        }
        if (p[i] == '-' || p[i] == ']') {
            return false;
        }
        nextCodePoint(p, i);
        if (i < p.size() && p[i] == '-') {
            ++i;
            if (i >= p.size() || p[i] == ']' || p[i] == '-') {
                return false;
            }
            nextCodePoint(p, i);
        }
        ++items;
    }
}

bool wellFormedGlob(std::string_view p) {
    for (std::size_t i = 0; i < p.size();) {
        if (p[i] == '[') {
            std::size_t end = 0;
            if (!parseClass(p, i + 1, end)) {
                return false;
            }
            i = end;
        } else {
            ++i;
        }
    }
    return true;
}

bool classMatches(std::string_view p, std::size_t start, std::uint32_t ch) {
    std::size_t i = start;
    bool negate = false;
    if (p[i] == '^') {
        negate = true;
        ++i;
    }
    bool matched = false;
    std::size_t items = 0;
    while (!(p[i] == ']' && items > 0)) {
        std::uint32_t lo = nextCodePoint(p, i);
        std::uint32_t hi = lo;
        if (p[i] == '-') {
            ++i;
            hi = nextCodePoint(p, i);
        }
        if (lo <= ch && ch <= hi) {
            matched = true;
        }
        ++items;
    }
    return matched != negate;
}

// Glob match of a well-formed pattern against the whole name; "*" and "?" never match "/".
bool globMatch(std::string_view p, std::string_view s) {
    std::size_t pi = 0;
    std::size_t si = 0;
    // Where to resume after the last "*": its pattern position and the text position it has eaten to.
    std::size_t starP = std::string_view::npos;
    std::size_t starS = 0;
    while (si < s.size()) {
        if (pi < p.size()) {
            char pc = p[pi];
            if (pc == '*') {
                starP = ++pi;
                starS = si;
                continue;
            }
            std::size_t next = si;
            std::uint32_t ch = nextCodePoint(s, next);
            if (pc == '?' && ch != '/') {
                ++pi;
                si = next;
                continue;
            }
            if (pc == '[') {
                std::size_t end = 0;
                parseClass(p, pi + 1, end);
                if (classMatches(p, pi + 1, ch)) {
                    pi = end;
                    si = next;
                    continue;
                }
            } else if (pc != '?') {
                std::size_t pn = pi;
                std::uint32_t want = nextCodePoint(p, pn);
                if (want == ch) {
                    pi = pn;
                    si = next;
                    continue;
                }
            }
        }
        // Mismatch: let the last star eat one more character, unless that would cross a "/".
        if (starP == std::string_view::npos || s[starS] == '/') {
            return false;
        }
        nextCodePoint(s, starS);
        si = starS;
        pi = starP;
    }
    while (pi < p.size() && p[pi] == '*') {
        ++pi;
    }
    return pi == p.size();
}

}  // namespace

std::string LowerPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    appendLower(out, path);
    return out;
}

Result<std::string> CleanRel(std::string_view path) {
    std::string clean(path);
    ZTRY(cleanInPlace(clean));
    return clean;
}

Status Manifest::Validate() {
    if (Format != 1) {
        return fail("манифест создан для другой версии лаунчера — обновите лаунчер");
    }
    if (Files.empty()) {
        return fail("в манифесте нет файлов");
    }
    if (Files.size() > kMaxManifestFiles) {
        return fail("в манифесте слишком много файлов");
    }
    std::size_t pathBytes = 0;
    for (const MFile& f : Files) {
        pathBytes += std::min(f.Path.size(), kMaxPathBytes);
    }
    LowerPathSet seen(Files.size(), pathBytes);
    for (MFile& f : Files) {
        ZTRY(cleanInPlace(f.Path));
        if (!seen.insert(f.Path)) {
            return fail(fmt::format("файл {} встречается в манифесте дважды", text::quote(f.Path)));
        }
        if (f.Size < 0 || f.Hash.size() != 64 ||
            !std::all_of(f.Hash.begin(), f.Hash.end(), [](char c) { return isHexDigit(c); })) {
            return fail(fmt::format("неверные данные файла {}", text::quote(f.Path)));
        }
        for (char& c : f.Hash) {
            if (c >= 'A' && c <= 'F') {
                c = static_cast<char>(c + 0x20);
            }
        }
    }
    if (!cleanInPlace(Launch.Exe)) {
        return fail("в манифесте не указан файл запуска игры");
    }
    if (!seen.contains(Launch.Exe)) {
        return fail(fmt::format("файл запуска {} не входит в сборку", text::quote(Launch.Exe)));
    }
    if (Launch.Process.find_first_of("/\\:") != std::string::npos) {
        return fail("неверное имя процесса игры в манифесте");
    }
    return {};
}

std::int64_t Manifest::TotalSize() const {
    // Sizes come from outside; a sum beyond the 64-bit range stays at its largest value instead of wrapping.
    std::int64_t total = 0;
    for (const MFile& f : Files) {
        if (__builtin_add_overflow(total, f.Size, &total)) {
            return f.Size > 0 ? std::numeric_limits<std::int64_t>::max()
                              : std::numeric_limits<std::int64_t>::min();
        }
    }
    return total;
}

bool Manifest::Kept(std::string_view path) const {
    std::string lowerPath = LowerPath(path);
    std::string_view last = lowerPath;
    if (std::size_t slash = last.rfind('/'); slash != std::string_view::npos) {
        last.remove_prefix(slash + 1);
    }
    for (const std::string& raw : Keep) {
        if (raw.empty()) {
            continue;
        }
        std::string pattern = LowerPath(raw);
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
        if (pattern.back() == '/') {
            if (lowerPath.starts_with(pattern)) {
                return true;
            }
            continue;
        }
        if (!wellFormedGlob(pattern)) {
            continue;
        }
        if (globMatch(pattern, lowerPath)) {
            return true;
        }
        if (pattern.find('/') == std::string::npos && globMatch(pattern, last)) {
            return true;
        }
    }
    return false;
}

}  // namespace zarvek
