// The manifest reader. A manifest of 300,000 files is about 38 MB of JSON; building the JSON layer's
// document tree for it costs several times the text in memory and most of the time of opening it. This
// reader walks the text once and fills the file list directly. It keeps the JSON layer's rules exactly:
// strict JSON syntax (UTF-8 checked, the same nesting limit), unknown members ignored, a member matched
// exactly or else ignoring letter case, the last of duplicate members winning, null leaving a value as it
// was, a value of the wrong type failing the document with the layer's wording. The few small members
// other than the file list are handed to the JSON layer itself.

#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "content/manifest.h"

namespace zarvek {

namespace {

// The JSON layer's parser refuses deeper nesting; so does this reader, so that both accept the same texts.
constexpr int kMaxDepth = 32;

enum class Kind { Null, Bool, Number, String, Array, Object };

std::string_view kindName(Kind k) {
    switch (k) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "логическое значение";
        case Kind::Number:
            return "число";
        case Kind::String:
            return "строка";
        case Kind::Array:
            return "список";
        case Kind::Object:
            return "объект";
    }
    return "значение";
}

Error typeError(std::string_view expected, Kind got) {
    return Error(fmt::format("ожидалось: {}, получено: {}", expected, kindName(got)));
}

// What the last occurrence of a member left: nothing yet, null, a value, or a type error.
enum class Slot { Unset, Null, Value, Failed };

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when any of the 8 bytes ends a plain run of string text: a quote, a backslash, a control
// character or a non-ASCII byte.
inline bool specialByte(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t quote = hasZero(w ^ (ones * '"'));
    std::uint64_t backslash = hasZero(w ^ (ones * '\\'));
    std::uint64_t control = (w - ones * 0x20) & ~w & highs;
    return ((quote | backslash | control) | (w & highs)) != 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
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

class Reader {
  public:
    explicit Reader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    void ws() {
        while (p_ < end_ && isSpace(*p_)) {
            ++p_;
        }
    }
    bool atEnd() const { return p_ >= end_; }
    // The next byte; only meaningful when not at the end.
    char peek() const { return *p_; }
    std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }
    const char* here() const { return p_; }

    Error syntax(std::string_view reason) const {
        return Error(fmt::format("неверный JSON (позиция {}): {}", position(), reason));
    }
    Error incomplete() const { return syntax("incomplete JSON"); }

    // Expects the byte c after white space.
    Status expect(char c) {
        ws();
        if (atEnd()) {
            return fail(incomplete());
        }
        if (*p_ != c) {
            return fail(syntax("syntax error"));
        }
        ++p_;
        return {};
    }

    // The kind of the value that starts here (after white space); a syntax error when none does.
    Result<Kind> kind() {
        ws();
        if (atEnd()) {
            return fail(incomplete());
        }
        switch (*p_) {
            case '"':
                return Kind::String;
            case '{':
                return Kind::Object;
            case '[':
                return Kind::Array;
            case 't':
            case 'f':
                return Kind::Bool;
            case 'n':
                return Kind::Null;
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                    return Kind::Number;
                }
                return fail(syntax("syntax error"));
        }
    }

    Status literal(std::string_view word) {
        for (char c : word) {
            if (atEnd()) {
                return fail(incomplete());
            }
            if (*p_ != c) {
                return fail(syntax("syntax error"));
            }
            ++p_;
        }
        return {};
    }

    // A string literal starting at the quote, unescaped into out.
    Status string(std::string& out) { return scanString(&out); }
    // The same, checked and passed over without keeping it.
    Status skipString() { return scanString(nullptr); }

    // Past one byte already looked at (a closing bracket).
    void skipByte() { ++p_; }

    struct Number {
        bool integer = false;  // no fraction, no exponent, and within the 64-bit signed range
        std::int64_t value = 0;
    };

    Status number(Number& n) {
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (atEnd()) {
            return fail(incomplete());
        }
        bool fits = true;
        std::int64_t value = 0;
        auto addDigit = [&](int d) {
            if (!fits) {
                return;
            }
            if (negative) {
                fits =
                    !__builtin_mul_overflow(value, 10, &value) && !__builtin_sub_overflow(value, d, &value);
            } else {
                fits =
                    !__builtin_mul_overflow(value, 10, &value) && !__builtin_add_overflow(value, d, &value);
            }
        };
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                addDigit(*p_ - '0');
                ++p_;
            }
        } else {
            return fail(syntax("syntax error"));
        }
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            ZTRY(digits());
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            ZTRY(digits());
        }
        n.integer = integer && fits;
        n.value = value;
        return {};
    }

    // Any value, checked and passed over.
    Status skipValue(int depth) {
        Kind k = ZTRY(kind());
        switch (k) {
            case Kind::String:
                return skipString();
            case Kind::Null:
                return literal("null");
            case Kind::Bool:
                return literal(*p_ == 't' ? "true" : "false");
            case Kind::Number: {
                Number n;
                return number(n);
            }
            case Kind::Array: {
                ZTRY(enter(depth));
                ws();
                if (!atEnd() && *p_ == ']') {
                    ++p_;
                    return {};
                }
                while (true) {
                    ZTRY(skipValue(depth + 1));
                    bool more = ZTRY(separator(']'));
                    if (!more) {
                        return {};
                    }
                }
            }
            case Kind::Object: {
                ZTRY(enter(depth));
                ws();
                if (!atEnd() && *p_ == '}') {
                    ++p_;
                    return {};
                }
                while (true) {
                    ZTRY(memberKeyStart());
                    ZTRY(skipString());
                    ZTRY(expect(':'));
                    ZTRY(skipValue(depth + 1));
                    bool more = ZTRY(separator('}'));
                    if (!more) {
                        return {};
                    }
                }
            }
        }
        return {};
    }

    // Past the opening bracket of a container at nesting `depth` (0 for the document itself).
    Status enter(int depth) {
        if (depth + 1 > kMaxDepth) {
            return fail(syntax("too deep"));
        }
        ++p_;
        return {};
    }

    // After a member or element: true for ",", false for the closing bracket.
    Result<bool> separator(char close) {
        ws();
        if (atEnd()) {
            return fail(incomplete());
        }
        if (*p_ == ',') {
            ++p_;
            return true;
        }
        if (*p_ == close) {
            ++p_;
            return false;
        }
        return fail(syntax("syntax error"));
    }

    // A member name must start here (after white space).
    Status memberKeyStart() {
        ws();
        if (atEnd()) {
            return fail(incomplete());
        }
        if (*p_ != '"') {
            return fail(syntax("syntax error"));
        }
        return {};
    }

  private:
    Status scanString(std::string* out) {
        ++p_;
        const char* start = p_;
        while (true) {
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                if (specialByte(w)) {
                    break;
                }
                p_ += 8;
            }
            if (atEnd()) {
                return fail(incomplete());
            }
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (out != nullptr) {
                    out->assign(start, p_);
                }
                ++p_;
                return {};
            }
            if (c == '\\') {
                if (out != nullptr) {
                    out->assign(start, p_);
                }
                return escapedRest(out);
            }
            if (c < 0x20) {
                return fail(syntax("syntax error"));
            }
            if (c >= 0x80) {
                ZTRY(skipUtf8());
            } else {
                ++p_;
            }
        }
    }

    Status digits() {
        if (atEnd()) {
            return fail(incomplete());
        }
        if (*p_ < '0' || *p_ > '9') {
            return fail(syntax("syntax error"));
        }
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            ++p_;
        }
        return {};
    }

    Status skipUtf8() {
        std::size_t len = text::utf8SequenceLength(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (len == 0) {
            return fail(syntax("syntax error"));
        }
        p_ += len;
        return {};
    }

    Result<std::uint32_t> hex4() {
        if (end_ - p_ < 4) {
            return fail(incomplete());
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexValue(p_[i]);
            if (h < 0) {
                return fail(syntax("syntax error"));
            }
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return v;
    }

    // The rest of a string after its first backslash, which p_ points at; kept in *out unless null.
    Status escapedRest(std::string* out) {
        std::string ignored;
        std::string& text = out != nullptr ? *out : ignored;
        while (true) {
            if (atEnd()) {
                return fail(incomplete());
            }
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return {};
            }
            if (c < 0x20) {
                return fail(syntax("syntax error"));
            }
            if (c >= 0x80) {
                const char* start = p_;
                ZTRY(skipUtf8());
                text.append(start, p_);
                continue;
            }
            if (c != '\\') {
                text.push_back(static_cast<char>(c));
                ++p_;
                continue;
            }
            ++p_;
            if (atEnd()) {
                return fail(incomplete());
            }
            char e = *p_++;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    text.push_back(e);
                    break;
                case 'b':
                    text.push_back('\b');
                    break;
                case 'f':
                    text.push_back('\f');
                    break;
                case 'n':
                    text.push_back('\n');
                    break;
                case 'r':
                    text.push_back('\r');
                    break;
                case 't':
                    text.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t cp = ZTRY(hex4());
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail(syntax("illegal trailing surrogate"));
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (end_ - p_ < 2) {
                            return fail(incomplete());
                        }
                        if (p_[0] != '\\' || p_[1] != 'u') {
                            return fail(syntax("syntax error"));
                        }
                        p_ += 2;
                        std::uint32_t low = ZTRY(hex4());
                        if (low < 0xDC00 || low > 0xDFFF) {
                            return fail(syntax("illegal trailing surrogate"));
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(text, cp);
                    break;
                }
                default:
                    return fail(syntax("syntax error"));
            }
        }
    }

    const char* begin_;
    const char* p_;
    const char* end_;
};

// One member's final state, with the error it left when it had the wrong type.
struct Member {
    Slot slot = Slot::Unset;
    std::optional<Error> error;
    void set(Slot s) {
        slot = s;
        error.reset();
    }
    void failed(Error e) {
        slot = Slot::Failed;
        error = std::move(e);
    }
};

// A string value into out; null and wrong types are recorded in m.
Status readString(Reader& r, int depth, std::string& out, Member& m) {
    Kind k = ZTRY(r.kind());
    if (k == Kind::String) {
        ZTRY(r.string(out));
        m.set(Slot::Value);
    } else if (k == Kind::Null) {
        ZTRY(r.literal("null"));
        m.set(Slot::Null);
    } else {
        ZTRY(r.skipValue(depth));
        m.failed(typeError("строка", k));
    }
    return {};
}

Status readInt64(Reader& r, int depth, std::int64_t& out, Member& m) {
    Kind k = ZTRY(r.kind());
    if (k == Kind::Number) {
        Reader::Number n;
        ZTRY(r.number(n));
        if (n.integer) {
            out = n.value;
            m.set(Slot::Value);
        } else {
            m.failed(Error("ожидалось целое число"));
        }
    } else if (k == Kind::Null) {
        ZTRY(r.literal("null"));
        m.set(Slot::Null);
    } else {
        ZTRY(r.skipValue(depth));
        m.failed(typeError("целое число", k));
    }
    return {};
}

// The value a field ends with: the exact member when there was one, else the one matched ignoring case.
// Returns the error of a value of the wrong type; `take` moves a value into place.
template <class Take>
Status settle(std::string_view name, const Member& exact, const Member& folded, Take take) {
    const Member& m = exact.slot != Slot::Unset ? exact : folded;
    bool fromExact = exact.slot != Slot::Unset;
    if (m.slot == Slot::Failed) {
        return fail(Error::wrapf(*m.error, "поле {}: {}", std::string(name)));
    }
    if (m.slot == Slot::Value) {
        take(fromExact);
    }
    return {};
}

// One entry of "files" (the reader stands at its "{"); the first field error in declaration order goes
// to entryError and does not stop the reading.
Status readFileEntry(Reader& r, int depth, MFile& f, std::optional<Error>& entryError) {
    ZTRY(r.enter(depth));
    Member p, pFolded, s, sFolded, h, hFolded;
    std::string pathFolded, hashFolded;
    std::int64_t sizeFolded = 0;
    std::string key;
    r.ws();
    if (!r.atEnd() && r.peek() == '}') {
        r.skipByte();
    } else {
        while (true) {
            ZTRY(r.memberKeyStart());
            ZTRY(r.string(key));
            ZTRY(r.expect(':'));
            if (key.size() == 1) {
                switch (key[0]) {
                    case 'p':
                        ZTRY(readString(r, depth + 1, f.Path, p));
                        break;
                    case 'P':
                        ZTRY(readString(r, depth + 1, pathFolded, pFolded));
                        break;
                    case 's':
                        ZTRY(readInt64(r, depth + 1, f.Size, s));
                        break;
                    case 'S':
                        ZTRY(readInt64(r, depth + 1, sizeFolded, sFolded));
                        break;
                    case 'h':
                        ZTRY(readString(r, depth + 1, f.Hash, h));
                        break;
                    case 'H':
                        ZTRY(readString(r, depth + 1, hashFolded, hFolded));
                        break;
                    default:
                        ZTRY(r.skipValue(depth + 1));
                }
            } else {
                ZTRY(r.skipValue(depth + 1));
            }
            bool more = ZTRY(r.separator('}'));
            if (!more) {
                break;
            }
        }
    }
    // A null exact member, or none, leaves the default even when an earlier duplicate wrote a value.
    MFile defaults;
    if (p.slot != Slot::Value) {
        f.Path = defaults.Path;
    }
    if (s.slot != Slot::Value) {
        f.Size = defaults.Size;
    }
    if (h.slot != Slot::Value) {
        f.Hash = defaults.Hash;
    }
    auto check = [&](Status st) {
        if (!st && !entryError) {
            entryError = st.error();
        }
    };
    check(settle("p", p, pFolded, [&](bool exact) {
        if (!exact) {
            f.Path = std::move(pathFolded);
        }
    }));
    check(settle("s", s, sFolded, [&](bool exact) {
        if (!exact) {
            f.Size = sizeFolded;
        }
    }));
    check(settle("h", h, hFolded, [&](bool exact) {
        if (!exact) {
            f.Hash = std::move(hashFolded);
        }
    }));
    return {};
}

// An upper bound of the objects in the text, so that the file list is allocated once.
std::size_t countObjects(std::string_view text) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* hit = std::memchr(p, '{', static_cast<std::size_t>(end - p));
        if (hit == nullptr) {
            break;
        }
        ++count;
        p = static_cast<const char*>(hit) + 1;
    }
    return count;
}

// The "files" value (the reader stands at it) into out.
Status readFiles(Reader& r, int depth, std::vector<MFile>& out, Member& m, std::size_t reserve) {
    Kind k = ZTRY(r.kind());
    if (k == Kind::Null) {
        ZTRY(r.literal("null"));
        m.set(Slot::Null);
        return {};
    }
    if (k != Kind::Array) {
        ZTRY(r.skipValue(depth));
        m.failed(typeError("список", k));
        return {};
    }
    out.clear();
    out.reserve(reserve);
    ZTRY(r.enter(depth));
    std::optional<Error> error;
    r.ws();
    if (!r.atEnd() && r.peek() == ']') {
        r.skipByte();
    } else {
        while (true) {
            if (error) {
                ZTRY(r.skipValue(depth + 1));
            } else {
                Kind item = ZTRY(r.kind());
                if (item == Kind::Object) {
                    ZTRY(readFileEntry(r, depth + 1, out.emplace_back(), error));
                } else if (item == Kind::Null) {
                    ZTRY(r.literal("null"));
                    out.emplace_back();
                } else {
                    ZTRY(r.skipValue(depth + 1));
                    error = typeError("объект", item);
                }
            }
            bool more = ZTRY(r.separator(']'));
            if (!more) {
                break;
            }
        }
    }
    if (error) {
        out.clear();
        m.failed(std::move(*error));
    } else {
        m.set(Slot::Value);
    }
    return {};
}

// A small member: where its value's text lies, decoded by the JSON layer once the object is read.
struct SpanMember {
    std::string_view name;
    std::string_view exact;
    std::string folded;  // the first spelling that matched ignoring case
    std::string_view foldedValue;
};

template <class T>
Status decodeSpan(const SpanMember& m, T& field) {
    std::string_view text = m.exact.data() != nullptr ? m.exact : m.foldedValue;
    if (text.data() == nullptr || text == "null") {
        return {};
    }
    auto value = json::parse(text);
    if (!value) {
        return fail(value.error());
    }
    if (auto r = json::decodeParsed(*value, field); !r) {
        return fail(Error::wrapf(r.error(), "поле {}: {}", std::string(m.name)));
    }
    return {};
}

}  // namespace

Status DecodeManifest(std::string_view text, Manifest& out) {
    Reader r(text);
    r.ws();
    if (r.atEnd()) {
        return fail(std::string("неверный JSON: пустой документ"));
    }
    Kind top = ZTRY(r.kind());
    if (top != Kind::Object) {
        ZTRY(r.skipValue(0));
        r.ws();
        if (!r.atEnd()) {
            return fail(
                fmt::format("неверный JSON: лишние данные после документа (позиция {})", r.position()));
        }
        return fail(typeError("объект", top));
    }

    SpanMember format{"format", {}, {}, {}};
    SpanMember version{"version", {}, {}, {}};
    SpanMember created{"created", {}, {}, {}};
    SpanMember filesURL{"files_url", {}, {}, {}};
    SpanMember launch{"launch", {}, {}, {}};
    SpanMember keep{"keep", {}, {}, {}};
    SpanMember* spans[] = {&format, &version, &created, &filesURL, &launch, &keep};

    std::vector<MFile> filesExact;
    std::vector<MFile> filesFolded;
    Member files, filesFoldedMember;
    std::string filesFoldedName;
    std::size_t reserve = std::min(countObjects(text), kMaxManifestFiles + 1);

    ZTRY(r.enter(0));
    r.ws();
    if (!r.atEnd() && r.peek() == '}') {
        r.skipByte();
    } else {
        std::string key;
        while (true) {
            ZTRY(r.memberKeyStart());
            ZTRY(r.string(key));
            ZTRY(r.expect(':'));
            r.ws();
            bool handled = false;
            if (key == "files") {
                ZTRY(readFiles(r, 1, filesExact, files, reserve));
                handled = true;
            } else if (text::equalFoldAscii(key, "files")) {
                if (filesFoldedName.empty() || filesFoldedName == key) {
                    filesFoldedName = key;
                    ZTRY(readFiles(r, 1, filesFolded, filesFoldedMember, 0));
                    handled = true;
                }
            } else {
                for (SpanMember* m : spans) {
                    bool exact = key == m->name;
                    bool folded = !exact && text::equalFoldAscii(key, m->name) &&
                                  (m->folded.empty() || m->folded == key);
                    if (!exact && !folded) {
                        continue;
                    }
                    const char* start = r.here();
                    ZTRY(r.skipValue(1));
                    std::string_view value(start, static_cast<std::size_t>(r.here() - start));
                    if (exact) {
                        m->exact = value;
                    } else {
                        m->folded = key;
                        m->foldedValue = value;
                    }
                    handled = true;
                    break;
                }
            }
            if (!handled) {
                ZTRY(r.skipValue(1));
            }
            bool more = ZTRY(r.separator('}'));
            if (!more) {
                break;
            }
        }
    }
    r.ws();
    if (!r.atEnd()) {
        return fail(fmt::format("неверный JSON: лишние данные после документа (позиция {})", r.position()));
    }

    ZTRY(decodeSpan(format, out.Format));
    ZTRY(decodeSpan(version, out.Version));
    ZTRY(decodeSpan(created, out.Created));
    ZTRY(decodeSpan(filesURL, out.FilesURL));
    ZTRY(decodeSpan(launch, out.Launch));
    ZTRY(decodeSpan(keep, out.Keep));
    ZTRY(settle("files", files, filesFoldedMember,
                [&](bool exact) { out.Files = exact ? std::move(filesExact) : std::move(filesFolded); }));
    return {};
}

Result<Manifest> DecodeManifest(std::string_view text) {
    Manifest m;
    ZTRY(DecodeManifest(text, m));
    return m;
}

}  // namespace zarvek
