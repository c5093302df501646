#include "content/manifest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "base/case_fold.h"
#include "base/crypto.h"
#include "base/text.h"

namespace zarvek {

namespace {

constexpr std::size_t kMaxPathBytes = 400;

// ---- letter case ------------------------------------------------------------------------------------

// Appends the folded form of s (see LowerPath).
void appendLower(std::string& out, std::string_view s) {
    text::appendFolded(out, s);
}

// ---- path rules -------------------------------------------------------------------------------------

// The names Windows gives to devices, in any letter case, also before an extension ("con.txt") and
// before spaces and an extension ("CON .txt", since Windows drops those spaces): con, prn, aux, nul, the
// console's own conin$ and conout$, and com and lpt followed by 1 to 9 or by a superscript ¹ ² ³.
bool reservedDeviceName(std::string_view element) {
    // Most names are ruled out by their first letter; 0x20 is the case bit.
    if (char first = static_cast<char>(element.front() | 0x20);
        first != 'c' && first != 'p' && first != 'a' && first != 'n' && first != 'l') {
        return false;
    }
    std::string_view stem = element.substr(0, element.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    if (stem.size() < 3 || stem.size() > 7) {
        return false;
    }
    char lower[7] = {};
    for (std::size_t i = 0; i < stem.size(); ++i) {
        char c = stem[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    }
    std::string_view l(lower, stem.size());
    if (l == "con" || l == "prn" || l == "aux" || l == "nul" || l == "conin$" || l == "conout$") {
        return true;
    }
    std::string_view prefix = l.substr(0, 3);
    if (prefix != "com" && prefix != "lpt") {
        return false;
    }
    std::string_view number = l.substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" ||
           number == "\u00B2" || number == "\u00B3";
}

// The length of an element as Windows counts it, in UTF-16 units: one per character, two for one beyond
// the Basic Multilingual Plane (a four-byte UTF-8 sequence).
std::size_t utf16Length(std::string_view element) {
    std::size_t units = 0;
    for (char ch : element) {
        auto b = static_cast<unsigned char>(ch);
        units += (b & 0xC0) != 0x80 ? 1 : 0;
        units += b >= 0xF0 ? 1 : 0;
    }
    return units;
}

// The longest element Windows accepts.
constexpr std::size_t kMaxElementUnits = 255;

// Bytes no path element may hold: control characters, DEL, and < > " | ? * and ":" (a drive or a stream).
constexpr std::array<bool, 256> makeForbidden() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 32; ++c) {
        t[static_cast<std::size_t>(c)] = true;
    }
    for (unsigned char c : std::string_view("\x7f<>\"|?*:")) {
        t[c] = true;
    }
    return t;
}
constexpr std::array<bool, 256> kForbidden = makeForbidden();

// The rules for one element other than its characters.
bool validElementShape(std::string_view e, bool first) {
    if (e.empty() || e == "." || e == "..") {
        return false;
    }
    if (e.back() == ' ' || e.back() == '.') {
        return false;
    }
    // Only a leading "." can fold to the state folder's: case folding never produces a ".".
    if (first && e.front() == '.' && e.size() <= 3 * kStateDirName.size() && LowerPath(e) == kStateDirName) {
        return false;
    }
    // A UTF-8 byte counts as at most one UTF-16 unit, so only a long element needs counting.
    return (e.size() <= kMaxElementUnits || utf16Length(e) <= kMaxElementUnits) && !reservedDeviceName(e);
}

Error badPath(std::string_view path) {
    return Error(fmt::format("недопустимый путь {}", text::quote(path)));
}

// Checks a path whose separators are already "/"; the clean form is the path itself.
Status checkSlashedPath(std::string_view path) {
    if (path.front() == '/') {
        return fail(badPath(path));
    }
    std::size_t start = 0;
    bool first = true;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!validElementShape(path.substr(start, i - start), first)) {
                return fail(badPath(path));
            }
            start = i + 1;
            first = false;
        } else if (kForbidden[static_cast<unsigned char>(path[i])]) {
            return fail(badPath(path));
        }
    }
    return {};
}

// CleanRel in place: separators turned to "/", then checked. Nothing else changes, so the string is the
// clean form when this succeeds.
Status cleanInPlace(std::string& path) {
    if (path.empty() || path.size() > kMaxPathBytes) {
        return fail("пустой или слишком длинный путь");
    }
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return checkSlashedPath(path);
}

// Eight bytes at a time: for bytes under 0x80, the high bit of each byte that lies in [lo, hi].
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t bytesInRange(std::uint64_t x, unsigned lo, unsigned hi) {
    return (x + kOnes * (0x80 - lo)) & ~(x + kOnes * (0x7F - hi)) & kHighBits;
}

// The lower-case bytes of the character of s at i, given to sink; returns the index after it.
template <class Sink>
std::size_t lowerBytesAt(std::string_view s, std::size_t i, Sink sink) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        sink(static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c + 0x20 : c));
        return i + 1;
    }
    std::size_t len = text::utf8SequenceLength(s.substr(i, 4));
    if (len == 0) {
        sink(c);
        return i + 1;
    }
    std::uint32_t cp = c & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    char folded[4];
    std::size_t n = 0;
    cp = text::foldCodePoint(cp);
    if (cp < 0x80) {
        folded[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        folded[n++] = static_cast<char>(0xC0 | (cp >> 6));
        folded[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        folded[n++] = static_cast<char>(0xE0 | (cp >> 12));
        folded[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        folded[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        folded[n++] = static_cast<char>(0xF0 | (cp >> 18));
        folded[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        folded[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        folded[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    for (std::size_t k = 0; k < n; ++k) {
        sink(static_cast<unsigned char>(folded[k]));
    }
    return i + len;
}

// A hash of the lower-case form of a path, with "\\" counted as "/" so that a path hashes the same before
// and after cleaning; the path is never copied. The folded bytes are mixed eight at a time, and a run of
// eight ASCII bytes is folded as one word, which is nearly every path.
std::uint64_t lowerHash(std::string_view s) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    // Paths equal ignoring case can differ in length (the Kelvin sign folds to "k"): only folded bytes count.
    static_assert(std::endian::native == std::endian::little, "a word holds its first byte lowest");
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::uint64_t word = 0;
    unsigned filled = 0;
    auto mix = [&h](std::uint64_t w) {
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    };
    auto put = [&](unsigned char b) {
        word |= std::uint64_t(b == '\\' ? '/' : b) << (8 * filled);
        if (++filled == 8) {
            mix(word);
            word = 0;
            filled = 0;
        }
    };
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint64_t w;
        if (filled == 0 && s.size() - i >= 8 && (std::memcpy(&w, s.data() + i, 8), (w & kHighBits) == 0)) {
            w |= bytesInRange(w, 'A', 'Z') >> 2;                     // 0x80 >> 2 is the case bit 0x20
            w ^= (bytesInRange(w, '\\', '\\') >> 7) * ('\\' ^ '/');  // each "\\" becomes "/"
            mix(w);
            i += 8;
            continue;
        }
        i = lowerBytesAt(s, i, put);
    }
    if (filled != 0) {
        mix(word);
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

bool equalLower(std::string_view a, std::string_view b) {
    std::string la;
    std::string lb;
    appendLower(la, a);
    appendLower(lb, b);
    return la == lb;
}

// The set of lower-case paths seen so far: an open-addressing table sized once for every file. Each slot
// is 32 bits, the index of a file and the top bits of its path's hash, so a probe reads the path itself
// only when the hashes agree, which for distinct paths almost never happens. The paths stay where they are,
// in the file list: beside a list of 300,000 files the set needs 4 MiB.
class LowerPathSet {
  public:
    explicit LowerPathSet(const std::vector<MFile>& files) : files_(files) {
        // At least a third of the slots stay free, so a probe ends in a few steps; a larger table would be
        // the largest thing a 300,000-file manifest holds beside its file list.
        std::size_t slots = 16;
        while (slots < files.size() + files.size() / 2) {
            slots *= 2;
        }
        table_.assign(slots, 0);
        mask_ = slots - 1;
    }

    static std::uint64_t hashOf(std::string_view path) { return lowerHash(path); }
    // Brings the slot a path with this hash starts probing at into the cache ahead of its insert.
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&table_[h & mask_]); }

    // False when a file inserted before has the path of file `index`, ignoring case; h is hashOf(its path).
    bool insert(std::size_t index, std::uint64_t h) {
        const std::uint32_t tag = tagOf(h);
        const std::string_view path = files_[index].Path;
        for (std::size_t slot = h & mask_;; slot = (slot + 1) & mask_) {
            std::uint32_t entry = table_[slot];
            if (entry == 0) {
                table_[slot] = tag | static_cast<std::uint32_t>(index + 1);
                return true;
            }
            if ((entry & kTagMask) == tag && equalLower(pathAt(entry), path)) {
                return false;
            }
        }
    }

    bool contains(std::string_view path) const {
        std::uint64_t h = lowerHash(path);
        const std::uint32_t tag = tagOf(h);
        for (std::size_t slot = h & mask_;; slot = (slot + 1) & mask_) {
            std::uint32_t entry = table_[slot];
            if (entry == 0) {
                return false;
            }
            if ((entry & kTagMask) == tag && equalLower(pathAt(entry), path)) {
                return true;
            }
        }
    }

  private:
    // A slot: 0 when empty, else the hash's top bits above the file's index + 1.
    static constexpr unsigned kIndexBits = 19;
    static_assert(kMaxManifestFiles < (std::size_t(1) << kIndexBits));
    static constexpr std::uint32_t kIndexMask = (std::uint32_t(1) << kIndexBits) - 1;
    static constexpr std::uint32_t kTagMask = ~kIndexMask;

    static std::uint32_t tagOf(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32) & kTagMask; }
    std::string_view pathAt(std::uint32_t entry) const { return files_[(entry & kIndexMask) - 1].Path; }

    const std::vector<MFile>& files_;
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

namespace {

// A SHA-256 digest in hexadecimal is 64 digits; it is kept in lower case. Untouched when it is not one.
// Checked a word at a time: 300,000 of them are checked on every opening of a large manifest.
bool lowerHexDigest(std::string& hash) {
    if (hash.size() != 64) {
        return false;
    }
    std::uint64_t words[8];
    std::memcpy(words, hash.data(), sizeof words);
    for (std::uint64_t& w : words) {
        // The 0x20 bit turns "A".."F" into "a".."f"; digits already have it.
        std::uint64_t lower = w | (kOnes * 0x20);
        std::uint64_t hex = bytesInRange(w, '0', '9') | bytesInRange(lower, 'a', 'f');
        if ((w & kHighBits) != 0 || hex != kHighBits) {
            return false;
        }
        w = lower;
    }
    std::memcpy(hash.data(), words, sizeof words);
    return true;
}

}  // namespace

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
    LowerPathSet seen(Files);
    // The set is far larger than the processor's caches: its slots are fetched a few files ahead.
    constexpr std::size_t kAhead = 8;
    std::array<std::uint64_t, 16> hashes{};
    for (std::size_t j = 0; j < std::min(kAhead, Files.size()); ++j) {
        hashes[j % hashes.size()] = LowerPathSet::hashOf(Files[j].Path);
        seen.prefetch(hashes[j % hashes.size()]);
    }
    for (std::size_t i = 0; i < Files.size(); ++i) {
        if (std::size_t j = i + kAhead; j < Files.size()) {
            hashes[j % hashes.size()] = LowerPathSet::hashOf(Files[j].Path);
            seen.prefetch(hashes[j % hashes.size()]);
        }
        MFile& f = Files[i];
        ZTRY(cleanInPlace(f.Path));
        if (!seen.insert(i, hashes[i % hashes.size()])) {
            return fail(fmt::format("файл {} встречается в манифесте дважды", text::quote(f.Path)));
        }
        if (f.Size < 0 || !lowerHexDigest(f.Hash) || (!f.Map.empty() && !isSha256Hex(f.Map.view()))) {
            return fail(fmt::format("неверные данные файла {}", text::quote(f.Path)));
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
    for (std::string& mirror : Mirrors) {
        // Resolving an address against itself keeps only an absolute http or https one; its clean form
        // is what the engine joins the file paths to, which a query or a fragment would cut off.
        auto absolute = ResolveURL(mirror, mirror);
        if (!absolute || absolute->find_first_of("?#") != std::string::npos) {
            return fail(
                fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                            text::quote(mirror)));
        }
        mirror = std::move(*absolute);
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
