/*
 * Turns JSON text into a Boost.JSON tree, reads C++ values out of that tree, and writes values
 * back as text. On the way in, parse builds the whole tree first; the Decoder then looks up
 * members with findMember and hands each one to the decodeValue overload for the field's type. On
 * the way out, the Encoder appends to one string and tracks the nesting depth and, per open
 * container, whether an element has been written yet. Begin and end calls must therefore pair up,
 * and failures travel back as Status or Result values.
 */
#include "base/json.h"

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>

#include <limits>

#include "base/text.h"

namespace zarvek::json {

// The parser may stop early at the end of a document, so the rest is checked by hand: "{} x" fails
// at position 3, while "{} " passes.
Result<Value> parse(std::string_view text) {
    boost::json::stream_parser parser;
    boost::system::error_code ec;
    std::size_t used = parser.write_some(text.data(), text.size(), ec);
    if (!ec && used < text.size()) {
        // Only white space may follow the document.
        for (std::size_t i = used; i < text.size(); ++i) {
            char c = text[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return fail(fmt::format("неверный JSON: лишние данные после документа (позиция {})", i));
            }
        }
    }
    // Input that merely breaks off, such as "[1,", is no error until finish is called; finish also
    // completes a bare top-level number such as "12", which more digits could have continued.
    if (!ec) {
        parser.finish(ec);
    }
    if (ec) {
        if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            return fail(std::string("неверный JSON: пустой документ"));
        }
        return fail(fmt::format("неверный JSON (позиция {}): {}", used, ec.message()));
    }
    return parser.release();
}

// Folds only A to Z; bytes of non-ASCII letters must be identical, so Cyrillic names still match
// by exact case.
static bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// With {"NICK":1,"nick":2}, "nick" finds 2 although the other spelling comes first, and "Nick"
// finds 1. The pointer refers into the object and is valid only while the object lives unchanged;
// null means no match.
const Value* findMember(const Object& object, std::string_view name) {
    if (auto it = object.find(name); it != object.end()) {
        return &it->value();
    }
    for (const auto& member : object) {
        if (equalFoldAscii(member.key(), name)) {
            return &member.value();
        }
    }
    return nullptr;
}

static std::string_view kindName(const Value& v) {
    switch (v.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return "логическое значение";
        case boost::json::kind::int64:
        case boost::json::kind::uint64:
        case boost::json::kind::double_:
            return "число";
        case boost::json::kind::string:
            return "строка";
        case boost::json::kind::array:
            return "список";
        case boost::json::kind::object:
            return "объект";
    }
    return "значение";
}

Error typeError(std::string_view expected, const Value& got) {
    return Error(fmt::format("ожидалось: {}, получено: {}", expected, kindName(got)));
}

Status decodeValue(Decoder&, const Value& v, std::string& out) {
    if (!v.is_string()) {
        return fail(typeError("строка", v));
    }
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
}

Status decodeValue(Decoder&, const Value& v, bool& out) {
    if (!v.is_bool()) {
        return fail(typeError("логическое значение", v));
    }
    out = v.get_bool();
    return {};
}

Status decodeValue(Decoder&, const Value& v, std::int64_t& out) {
    if (v.is_int64()) {
        out = v.get_int64();
        return {};
    }
    // Accepts an unsigned value only when it fits: 9223372036854775807 is the largest, and one
    // more falls through to the error below.
    if (v.is_uint64() &&
        v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(v.get_uint64());
        return {};
    }
    // Numbers that are not stored as integers end here too, so 5.0 is refused rather than
    // converted.
    if (v.is_number()) {
        return fail(std::string("ожидалось целое число"));
    }
    return fail(typeError("целое число", v));
}

// Decodes at 64 bits first so that the range can be checked before narrowing: 3000000000 is read
// correctly, then refused, and out keeps its old value.
Status decodeValue(Decoder& d, const Value& v, int& out) {
    std::int64_t wide = 0;
    ZTRY(decodeValue(d, v, wide));
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
        return fail(std::string("число вне допустимого диапазона"));
    }
    out = static_cast<int>(wide);
    return {};
}

Status decodeValue(Decoder&, const Value& v, double& out) {
    if (!v.is_number()) {
        return fail(typeError("число", v));
    }
    // Integers are accepted as well; those beyond 2^53 may be rounded.
    out = v.to_number<double>();
    return {};
}

// Accepts every kind of value. The text is written anew from the tree, so the white space of the
// source is not kept.
Status decodeValue(Decoder&, const Value& v, Raw& out) {
    out.text = boost::json::serialize(v);
    return {};
}

// ---- encoding ---------------------------------------------------------------------------------------

void appendQuoted(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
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
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out.push_back(hex[c >> 4]);
                        out.push_back(hex[c & 0xf]);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        // Invalid UTF-8 becomes U+FFFD so that the output is always valid JSON text.
        std::size_t len = text::utf8SequenceLength(s.substr(i));
        // Only the one bad byte is skipped, so a valid character right after it is kept.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out.push_back('"');
}

// Writes nothing in compact mode; at depth 2 with indent 2 the new line starts with four blanks.
void Encoder::newline() {
    if (indent_ > 0) {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_ * indent_), ' ');
    }
}

void Encoder::beginObject() {
    out_.push_back('{');
    ++depth_;
    firstInContainer_.push_back(true);
}

// The depth drops before the line break, so the closing brace lines up with the line that opened
// the object. An empty object stays "{}" even when indenting.
void Encoder::endObject(bool empty) {
    --depth_;
    firstInContainer_.pop_back();
    if (!empty) {
        newline();
    }
    out_.push_back('}');
}

void Encoder::beginArray() {
    out_.push_back('[');
    ++depth_;
    firstInContainer_.push_back(true);
}

void Encoder::endArray(bool empty) {
    --depth_;
    firstInContainer_.pop_back();
    if (!empty) {
        newline();
    }
    out_.push_back(']');
}

// Must run before each array item, inside an open container, since it reads the top of the stack.
// The comma goes in front of every element but the first, so none is left trailing.
void Encoder::element() {
    if (!firstInContainer_.back()) {
        out_.push_back(',');
    }
    firstInContainer_.back() = false;
    newline();
}

void Encoder::memberName(std::string_view name) {
    element();
    // The record overload of value reads this count to learn whether any field was written, as
    // empty ones may be omitted.
    ++members_;
    appendQuoted(out_, name);
    out_.push_back(':');
    if (indent_ > 0) {
        out_.push_back(' ');
    }
}

void Encoder::value(std::string_view s) {
    appendQuoted(out_, s);
}
void Encoder::value(bool b) {
    out_ += b ? "true" : "false";
}
void Encoder::value(std::int64_t n) {
    fmt::format_to(std::back_inserter(out_), "{}", n);
}
void Encoder::value(double d) {
    if (d != d || d == std::numeric_limits<double>::infinity() ||
        d == -std::numeric_limits<double>::infinity()) {
        out_ += "0";  // JSON has no NaN or infinity
        return;
    }
    // Prints the shortest digits that read back as the same double, so 0.1 stays 0.1.
    fmt::format_to(std::back_inserter(out_), "{}", d);
}
// The text goes in unchecked and without re-indenting, so it must already be valid JSON. Empty
// text, as in a Raw that was never filled, becomes null to keep the document well formed.
void Encoder::value(const Raw& raw) {
    out_ += raw.text.empty() ? "null" : raw.text;
}
void Encoder::null() {
    out_ += "null";
}

}  // namespace zarvek::json
