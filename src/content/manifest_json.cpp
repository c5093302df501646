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
        const char* afterSign = p_;
        const char* intStart = p_;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                ++p_;
            }
        } else {
            return fail(syntax("syntax error"));
        }
        std::string_view intDigits(intStart, static_cast<std::size_t>(p_ - intStart));
        std::string_view fracDigits;
        bool hasFraction = false;
        if (p_ < end_ && *p_ == '.') {
            hasFraction = true;
            ++p_;
            const char* start = p_;
            ZTRY(digits());
            fracDigits = std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
        bool hasExponent = false;
        bool negativeExponent = false;
        std::string_view expDigits;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            hasExponent = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
                negativeExponent = *p_ == '-';
                ++p_;
            }
            const char* start = p_;
            ZTRY(digits());
            expDigits = std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
        if (hasExponent) {
            bool fastPath = end_ - afterSign >= 33;
            if (exponentOverflows(negative, intDigits, hasFraction, fracDigits, negativeExponent, expDigits,
                                  fastPath)) {
                return fail(syntax("exponent overflow"));
            }
        }
        n.integer = false;
        if (!hasFraction && !hasExponent) {
            std::int64_t value = 0;
            bool fits = true;
            for (char c : intDigits) {
                int d = c - '0';
                fits = fits && !__builtin_mul_overflow(value, 10, &value) &&
                       !(negative ? __builtin_sub_overflow(value, d, &value)
                                  : __builtin_add_overflow(value, d, &value));
            }
            n.integer = fits;
            n.value = value;
        }
        return {};
    }

    // The JSON layer's parser refuses a number whose exponent, shifted by the digits its mantissa reading
    // could not keep or moved behind the point, leaves the range of an int ("exponent overflow"). The
    // shift depends on the parser's fast or slow path, which it picks by whether 33 bytes of text remain.
    static bool exponentOverflows(bool negative, std::string_view intDigits, bool hasFraction,
                                  std::string_view fracDigits, bool negativeExponent,
                                  std::string_view expDigits, bool fastPath) {
        std::int64_t exponent = 0;
        for (char c : expDigits) {
            if (exponent > 214748364 || (exponent == 214748364 && c > '7')) {
                return true;
            }
            exponent = exponent * 10 + (c - '0');
        }
        std::int64_t bias = 0;
        std::uint64_t mantissa = 0;
        auto digit = [](char c) { return static_cast<std::uint64_t>(c - '0'); };
        // Fraction digits join the mantissa while it is at most 2^53 - 1; the rest are dropped.
        auto slowFraction = [&](std::size_t from) {
            for (std::size_t i = from; i < fracDigits.size() && mantissa <= 9007199254740991ull; ++i) {
                --bias;
                mantissa = mantissa * 10 + digit(fracDigits[i]);
            }
        };
        // Integer digits join it until it would overflow; each digit from there on shifts by one, and the
        // fraction is then dropped. Returns whether that happened.
        auto slowInteger = [&](std::size_t from) {
            for (std::size_t i = from; i < intDigits.size(); ++i) {
                std::uint64_t d = digit(intDigits[i]);
                bool overflow = negative ? (mantissa > 922337203685477580ull ||
                                            (mantissa == 922337203685477580ull && d > 8))
                                         : (mantissa > 1844674407370955161ull ||
                                            (mantissa == 1844674407370955161ull && d > 5));
                if (overflow) {
                    bias += static_cast<std::int64_t>(intDigits.size() - i);
                    return true;
                }
                mantissa = mantissa * 10 + d;
            }
            return false;
        };
        bool zeroFirst = intDigits == "0";
        if (!fastPath) {
            if (zeroFirst) {
                slowFraction(0);
            } else {
                mantissa = digit(intDigits[0]);
                if (!slowInteger(1) && hasFraction) {
                    slowFraction(0);
                }
            }
        } else {
            std::size_t n1 = 0;
            if (!zeroFirst) {
                n1 = std::min<std::size_t>(intDigits.size(), 16);
                for (std::size_t i = 0; i < n1; ++i) {
                    mantissa = mantissa * 10 + digit(intDigits[i]);
                }
            }
            if (n1 == 16) {
                if (!slowInteger(16) && hasFraction) {
                    slowFraction(0);
                }
            } else if (hasFraction) {
                std::size_t n2 = std::min<std::size_t>(fracDigits.size(), 16);
                if (n1 + n2 >= 19) {
                    slowFraction(0);
                } else {
                    for (std::size_t i = 0; i < n2; ++i) {
                        mantissa = mantissa * 10 + digit(fracDigits[i]);
                    }
                    bias -= static_cast<std::int64_t>(n2);
                    slowFraction(n2);
                }
            }
        }
        constexpr std::int64_t intMin = std::numeric_limits<int>::min();
        constexpr std::int64_t intMax = std::numeric_limits<int>::max();
        return negativeExponent ? bias < intMin + exponent : bias > intMax - exponent;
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
            int h = text::hexValue(p_[i]);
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
                    text::appendUtf8(text, cp);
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

Status readInt(Reader& r, int depth, int& out, Member& m) {
    std::int64_t wide = 0;
    ZTRY(readInt64(r, depth, wide, m));
    if (m.slot == Slot::Value) {
        if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
            m.failed(Error("число вне допустимого диапазона"));
        } else {
            out = static_cast<int>(wide);
        }
    }
    return {};
}

// A list of strings; a null element is an empty string.
Status readStringList(Reader& r, int depth, std::vector<std::string>& out, Member& m) {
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
    ZTRY(r.enter(depth));
    std::optional<Error> error;
    r.ws();
    if (!r.atEnd() && r.peek() == ']') {
        r.skipByte();
    } else {
        while (true) {
            Kind item = ZTRY(r.kind());
            if (error) {
                ZTRY(r.skipValue(depth + 1));
            } else if (item == Kind::String) {
                ZTRY(r.string(out.emplace_back()));
            } else if (item == Kind::Null) {
                ZTRY(r.literal("null"));
                out.emplace_back();
            } else {
                ZTRY(r.skipValue(depth + 1));
                error = typeError("строка", item);
            }
            bool more = ZTRY(r.separator(']'));
            if (!more) {
                break;
            }
        }
    }
    if (error) {
        m.failed(std::move(*error));
    } else {
        m.set(Slot::Value);
    }
    return {};
}

// One field of a record being read: the value of the exact member, and the value of the first other
// spelling that matches ignoring case, each as its last occurrence left it.
template <class T>
struct Field {
    std::string_view name;
    T exact{};
    T folded{};
    Member exactState;
    Member foldedState;
    std::string foldedSpelling;

    explicit Field(std::string_view n) : name(n) {}

    // Reads the member if `key` names this field; `defaults` is what the field holds before decoding.
    template <class Read>
    Result<bool> offer(Reader& r, int depth, std::string_view key, const T& defaults, Read read) {
        if (key == name) {
            exact = defaults;
            ZTRY(read(r, depth, exact, exactState));
            return true;
        }
        if (text::equalFoldAscii(key, name) && (foldedSpelling.empty() || foldedSpelling == key)) {
            foldedSpelling = std::string(key);
            folded = defaults;
            ZTRY(read(r, depth, folded, foldedState));
            return true;
        }
        return false;
    }

    // Moves the deciding value into out; the error of a value of the wrong type, named by the field.
    Status settleInto(T& out) {
        return settle(name, exactState, foldedState,
                      [&](bool fromExact) { out = fromExact ? std::move(exact) : std::move(folded); });
    }
};

// Reads the members of an object (the reader stands at its "{"), handing each to `member`, which
// returns whether it took it; the others are checked and passed over.
template <class Take>
Status readObject(Reader& r, int depth, Take member) {
    ZTRY(r.enter(depth));
    r.ws();
    if (!r.atEnd() && r.peek() == '}') {
        r.skipByte();
        return {};
    }
    std::string key;
    while (true) {
        ZTRY(r.memberKeyStart());
        ZTRY(r.string(key));
        ZTRY(r.expect(':'));
        bool taken = ZTRY(member(key));
        if (!taken) {
            ZTRY(r.skipValue(depth + 1));
        }
        bool more = ZTRY(r.separator('}'));
        if (!more) {
            return {};
        }
    }
}

// The launch block, decoded over the values `out` holds.
Status readLaunch(Reader& r, int depth, Launch& out, Member& m) {
    Kind k = ZTRY(r.kind());
    if (k == Kind::Null) {
        ZTRY(r.literal("null"));
        m.set(Slot::Null);
        return {};
    }
    if (k != Kind::Object) {
        ZTRY(r.skipValue(depth));
        m.failed(typeError("объект", k));
        return {};
    }
    Field<std::string> exe("exe"), nick("nick"), process("process");
    Field<std::vector<std::string>> args("args");
    auto take = [&](std::string_view key) -> Result<bool> {
        int inner = depth + 1;
        if (ZTRY(exe.offer(r, inner, key, out.Exe, readString)) ||
            ZTRY(args.offer(r, inner, key, out.Args, readStringList)) ||
            ZTRY(nick.offer(r, inner, key, out.Nick, readString)) ||
            ZTRY(process.offer(r, inner, key, out.Process, readString))) {
            return true;
        }
        return false;
    };
    ZTRY(readObject(r, depth, take));
    Status fields = [&]() -> Status {
        ZTRY(exe.settleInto(out.Exe));
        ZTRY(args.settleInto(out.Args));
        ZTRY(nick.settleInto(out.Nick));
        ZTRY(process.settleInto(out.Process));
        return {};
    }();
    if (!fields) {
        m.failed(fields.error());
    } else {
        m.set(Slot::Value);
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

    Field<int> format("format");
    Field<std::string> version("version");
    Field<std::int64_t> created("created");
    Field<std::string> filesURL("files_url");
    Field<Launch> launch("launch");
    Field<std::vector<std::string>> keep("keep");
    Field<std::vector<MFile>> files("files");
    const std::size_t reserve = std::min(countObjects(text), kMaxManifestFiles + 1);
    bool reserved = false;
    auto readFileList = [&](Reader& reader, int depth, std::vector<MFile>& list, Member& m) -> Status {
        // The file list is most of the document: allocate it once, for the first exact member.
        std::size_t capacity = reserved ? 0 : reserve;
        reserved = true;
        return readFiles(reader, depth, list, m, capacity);
    };
    const std::vector<MFile> noFiles;

    auto take = [&](std::string_view key) -> Result<bool> {
        return ZTRY(format.offer(r, 1, key, out.Format, readInt)) ||
               ZTRY(version.offer(r, 1, key, out.Version, readString)) ||
               ZTRY(created.offer(r, 1, key, out.Created, readInt64)) ||
               ZTRY(filesURL.offer(r, 1, key, out.FilesURL, readString)) ||
               ZTRY(launch.offer(r, 1, key, out.Launch, readLaunch)) ||
               ZTRY(keep.offer(r, 1, key, out.Keep, readStringList)) ||
               ZTRY(files.offer(r, 1, key, noFiles, readFileList));
    };
    ZTRY(readObject(r, 0, take));
    r.ws();
    if (!r.atEnd()) {
        return fail(fmt::format("неверный JSON: лишние данные после документа (позиция {})", r.position()));
    }

    ZTRY(format.settleInto(out.Format));
    ZTRY(version.settleInto(out.Version));
    ZTRY(created.settleInto(out.Created));
    ZTRY(filesURL.settleInto(out.FilesURL));
    ZTRY(launch.settleInto(out.Launch));
    ZTRY(keep.settleInto(out.Keep));
    ZTRY(files.settleInto(out.Files));
    return {};
}

Result<Manifest> DecodeManifest(std::string_view text) {
    Manifest m;
    ZTRY(DecodeManifest(text, m));
    return m;
}

}  // namespace zarvek
