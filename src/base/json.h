#pragma once
// The one JSON layer of the program. Reading is lenient: unknown members are ignored, member names match
// exactly or else without regard to letter case, null leaves a value as it was, and a value of the wrong
// type fails the document (or, in KeepDefaults mode, keeps that field's previous value). Writing is
// compact, in the order the record declares its fields, with map members sorted by key.
//
// A record takes part by declaring, next to its type:
//     template <class V> void jsonFields(V& v, Settings& s) { v("nick", s.Nick); ... }
// The same function drives both decoding and encoding.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.h"

namespace zarvek::json {

using Value = boost::json::value;
using Object = boost::json::object;

enum class Mode {
    Strict,        // a value of the wrong type fails the document
    KeepDefaults,  // a value of the wrong type keeps the field's previous value (settings.json)
};

// How a field is written.
enum class Emit {
    Always,
    OmitEmpty,    // left out when false, zero, empty text or empty list
    NullIfEmpty,  // an empty list is written as null
};

// Raw JSON text kept as it is (for documents that are passed on unread).
struct Raw {
    std::string text;
};

Result<Value> parse(std::string_view text);

// The member called `name`: an exact match first, else the first match ignoring ASCII letter case.
const Value* findMember(const Object& object, std::string_view name);

// ---- decoding ---------------------------------------------------------------------------------------

class Decoder;

Status decodeValue(Decoder& d, const Value& v, std::string& out);
Status decodeValue(Decoder& d, const Value& v, bool& out);
Status decodeValue(Decoder& d, const Value& v, std::int64_t& out);
Status decodeValue(Decoder& d, const Value& v, int& out);
Status decodeValue(Decoder& d, const Value& v, double& out);
Status decodeValue(Decoder& d, const Value& v, Raw& out);

template <class T>
Status decodeValue(Decoder& d, const Value& v, std::vector<T>& out);
template <class T>
Status decodeValue(Decoder& d, const Value& v, std::map<std::string, T>& out);
template <class T>
Status decodeValue(Decoder& d, const Value& v, std::optional<T>& out);
template <class T>
requires std::is_class_v<T> Status decodeValue(Decoder& d, const Value& v, T& out);

Error typeError(std::string_view expected, const Value& got);

class Decoder {
  public:
    explicit Decoder(Mode mode) : mode_(mode) {}
    Mode mode() const { return mode_; }

    template <class T>
    void operator()(std::string_view name, T& field, Emit = Emit::Always) {
        if (error_ || object_ == nullptr) {
            return;
        }
        const Value* member = findMember(*object_, name);
        if (member == nullptr || member->is_null()) {
            return;
        }
        if (mode_ == Mode::KeepDefaults) {
            T copy = field;
            if (decodeValue(*this, *member, copy)) {
                field = std::move(copy);
            }
            return;
        }
        if (auto r = decodeValue(*this, *member, field); !r) {
            error_ = Error::wrapf(r.error(), "поле {}: {}", std::string(name));
        }
    }

    // Runs a record's field list over one object.
    template <class T>
    Status record(const Value& v, T& out) {
        if (!v.is_object()) {
            return fail(typeError("объект", v));
        }
        const Object* saved = object_;
        std::optional<Error> savedError = std::move(error_);
        object_ = &v.get_object();
        error_.reset();
        jsonFields(*this, out);
        object_ = saved;
        std::optional<Error> mine = std::move(error_);
        error_ = std::move(savedError);
        if (mine) {
            return fail(*mine);
        }
        return {};
    }

  private:
    Mode mode_;
    const Object* object_ = nullptr;
    std::optional<Error> error_;
};

template <class T>
Status decodeValue(Decoder& d, const Value& v, std::vector<T>& out) {
    if (!v.is_array()) {
        return fail(typeError("список", v));
    }
    std::vector<T> items;
    items.reserve(v.get_array().size());
    for (const Value& item : v.get_array()) {
        T element{};
        if (!item.is_null()) {
            ZTRY(decodeValue(d, item, element));
        }
        items.push_back(std::move(element));
    }
    out = std::move(items);
    return {};
}

template <class T>
Status decodeValue(Decoder& d, const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) {
        return fail(typeError("объект", v));
    }
    std::map<std::string, T> items;
    for (const auto& member : v.get_object()) {
        T element{};
        if (!member.value().is_null()) {
            ZTRY(decodeValue(d, member.value(), element));
        }
        items[std::string(member.key())] = std::move(element);
    }
    out = std::move(items);
    return {};
}

template <class T>
Status decodeValue(Decoder& d, const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T element = out ? *out : T{};
    ZTRY(decodeValue(d, v, element));
    out = std::move(element);
    return {};
}

template <class T>
requires std::is_class_v<T> Status decodeValue(Decoder& d, const Value& v, T& out) {
    return d.record(v, out);
}

// Decodes a parsed value into `out` (whose current contents are the defaults).
template <class T>
Status decodeParsed(const Value& v, T& out, Mode mode = Mode::Strict) {
    Decoder d(mode);
    return decodeValue(d, v, out);
}

// Parses and decodes a whole document.
template <class T>
Status decode(std::string_view text, T& out, Mode mode = Mode::Strict) {
    auto v = parse(text);
    if (!v) {
        return fail(v.error());
    }
    return decodeParsed(*v, out, mode);
}

// ---- encoding ---------------------------------------------------------------------------------------

// Appends JSON text to a string; `indent` 0 is compact, otherwise that many blanks per level.
class Encoder {
  public:
    explicit Encoder(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

    void value(std::string_view s);
    void value(const char* s) { value(std::string_view(s)); }
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(bool b);
    void value(std::int64_t n);
    void value(int n) { value(static_cast<std::int64_t>(n)); }
    void value(double d);
    void value(const Raw& raw);
    void null();

    template <class T>
    void value(const std::vector<T>& items) {
        beginArray();
        for (const T& item : items) {
            element();
            value(item);
        }
        endArray(items.empty());
    }
    template <class T>
    void value(const std::map<std::string, T>& items) {
        beginObject();
        for (const auto& [key, item] : items) {
            memberName(key);
            value(item);
        }
        endObject(items.empty());
    }
    template <class T>
    void value(const std::optional<T>& item) {
        if (item) {
            value(*item);
        } else {
            null();
        }
    }
    template <class T>
    requires std::is_class_v<T>
    void value(const T& record) {
        beginObject();
        std::size_t before = members_;
        members_ = 0;
        jsonFields(*this, const_cast<T&>(record));  // the encoder only reads
        bool empty = members_ == 0;
        members_ = before;
        endObject(empty);
    }

    // A record field (called from jsonFields).
    template <class T>
    void operator()(std::string_view name, const T& field, Emit emit = Emit::Always) {
        if (emit == Emit::OmitEmpty && isEmpty(field)) {
            return;
        }
        memberName(name);
        if constexpr (requires { field.empty(); }) {
            if (emit == Emit::NullIfEmpty && field.empty()) {
                null();
                return;
            }
        }
        value(field);
    }

    // Building blocks for hand-written documents.
    void beginObject();
    void endObject(bool empty);
    void beginArray();
    void endArray(bool empty);
    void memberName(std::string_view name);
    void element();

  private:
    template <class T>
    static bool isEmpty(const T& v) {
        if constexpr (requires { v.empty(); }) {
            return v.empty();
        } else if constexpr (requires { v.has_value(); }) {
            return !v.has_value();
        } else if constexpr (requires { v == T{}; }) {
            return v == T{};
        } else {
            return false;
        }
    }
    void newline();

    std::string& out_;
    int indent_;
    int depth_ = 0;
    std::size_t members_ = 0;
    std::vector<bool> firstInContainer_;
};

template <class T>
std::string encode(const T& v, int indent = 0) {
    std::string out;
    Encoder e(out, indent);
    e.value(v);
    return out;
}

// Appends `s` as a JSON string literal.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace zarvek::json
