// The manifest reader. A manifest of 300,000 files is about 38 MB of JSON; building the JSON layer's
// document tree for it costs several times the text in memory and most of the time of opening it. This
// reader takes the events of the JSON library's own parser (the one under the JSON layer, with the same
// options) and fills the file list directly, so syntax, nesting and numbers are the layer's by
// construction; only the mapping of members onto fields is written here.

#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "base/text.h"
#include "content/manifest.h"
#include "content/manifest_reader.h"

namespace zarvek {

namespace {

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

bool isContainer(Kind k) {
    return k == Kind::Array || k == Kind::Object;
}

Error typeError(std::string_view expected, Kind got) {
    return Error(fmt::format("ожидалось: {}, получено: {}", expected, kindName(got)));
}

// What the last occurrence of a member left: nothing yet, null, a value, or a type error.
enum class Slot { Unset, Null, Value, Failed };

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

// What the value that starts next is read into.
enum class Expect { Ignore, String, Int, Int64, StringList, Launch, Files };

struct Dest {
    Expect expect = Expect::Ignore;
    Member* member = nullptr;
    std::string* text = nullptr;
    int* narrow = nullptr;
    std::int64_t* wide = nullptr;
    std::vector<std::string>* list = nullptr;
    zarvek::Launch* launch = nullptr;
    std::vector<MFile>* files = nullptr;
};

Dest destFor(std::string& v, Member& m) {
    return Dest{.expect = Expect::String, .member = &m, .text = &v};
}
Dest destFor(int& v, Member& m) {
    return Dest{.expect = Expect::Int, .member = &m, .narrow = &v};
}
Dest destFor(std::int64_t& v, Member& m) {
    return Dest{.expect = Expect::Int64, .member = &m, .wide = &v};
}
Dest destFor(std::vector<std::string>& v, Member& m) {
    return Dest{.expect = Expect::StringList, .member = &m, .list = &v};
}
Dest destFor(zarvek::Launch& v, Member& m) {
    return Dest{.expect = Expect::Launch, .member = &m, .launch = &v};
}
Dest destFor(std::vector<MFile>& v, Member& m) {
    return Dest{.expect = Expect::Files, .member = &m, .files = &v};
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

    void reset() {
        exact = T{};
        folded = T{};
        exactState = {};
        foldedState = {};
        foldedSpelling.clear();
    }

    // Where the value of member `key` goes when it names this field; `defaults` is what the field holds
    // before decoding.
    std::optional<Dest> offer(std::string_view key, const T& defaults) {
        if (key == name) {
            exact = defaults;
            return destFor(exact, exactState);
        }
        if (text::equalFoldAscii(key, name) && (foldedSpelling.empty() || foldedSpelling == key)) {
            foldedSpelling = std::string(key);
            folded = defaults;
            return destFor(folded, foldedState);
        }
        return std::nullopt;
    }

    // Moves the deciding value into out; the error of a value of the wrong type, named by the field.
    Status settleInto(T& out) {
        return settle(name, exactState, foldedState,
                      [&](bool fromExact) { out = fromExact ? std::move(exact) : std::move(folded); });
    }
};

// The launch block being read, decoded over the values its destination holds.
struct LaunchState {
    zarvek::Launch* out = nullptr;
    Member* member = nullptr;
    Field<std::string> exe{"exe"};
    Field<std::vector<std::string>> args{"args"};
    Field<std::string> nick{"nick"};
    Field<std::string> process{"process"};

    Dest offer(std::string_view key) {
        if (auto d = exe.offer(key, out->Exe)) {
            return *d;
        }
        if (auto d = args.offer(key, out->Args)) {
            return *d;
        }
        if (auto d = nick.offer(key, out->Nick)) {
            return *d;
        }
        if (auto d = process.offer(key, out->Process)) {
            return *d;
        }
        return {};
    }

    void end() {
        Status fields = [&]() -> Status {
            ZTRY(exe.settleInto(out->Exe));
            ZTRY(args.settleInto(out->Args));
            ZTRY(nick.settleInto(out->Nick));
            ZTRY(process.settleInto(out->Process));
            return {};
        }();
        if (!fields) {
            member->failed(fields.error());
        } else {
            member->set(Slot::Value);
        }
    }
};

// A list of strings being read; a null element is an empty string.
struct StringListState {
    std::vector<std::string>* out = nullptr;
    Member* member = nullptr;
    std::optional<Error> error;

    void end() {
        if (error) {
            member->failed(std::move(*error));
        } else {
            member->set(Slot::Value);
        }
    }
};

// The file list being read; the first error of an element ends the decoding of the rest.
struct FileListState {
    std::vector<MFile>* out = nullptr;
    Member* member = nullptr;
    std::optional<Error> error;

    void end() {
        if (error) {
            out->clear();
            member->failed(std::move(*error));
        } else {
            member->set(Slot::Value);
        }
    }
};

// One entry of "files": the exact members go straight into the entry, the others wait for its end.
struct EntryState {
    MFile* out = nullptr;
    Member p, pFolded, s, sFolded, h, hFolded, m, mFolded;
    // The entry holds its map in a compact form, so the exact member is read here and moved in at the end.
    std::string pathFolded, hashFolded, mapExact, mapFolded;
    std::int64_t sizeFolded = 0;

    void begin(MFile& entry) {
        out = &entry;
        p = pFolded = s = sFolded = h = hFolded = m = mFolded = {};
        sizeFolded = 0;
        mapExact.clear();
    }

    Dest offer(std::string_view key) {
        if (key.size() != 1) {
            return {};
        }
        switch (key[0]) {
            case 'p':
                return destFor(out->Path, p);
            case 'P':
                return destFor(pathFolded, pFolded);
            case 's':
                return destFor(out->Size, s);
            case 'S':
                return destFor(sizeFolded, sFolded);
            case 'h':
                return destFor(out->Hash, h);
            case 'H':
                return destFor(hashFolded, hFolded);
            case 'm':
                return destFor(mapExact, m);
            case 'M':
                return destFor(mapFolded, mFolded);
            default:
                return {};
        }
    }

    // The first field error in declaration order goes to listError (when it has none yet).
    void end(std::optional<Error>& listError) {
        MFile& f = *out;
        // A null exact member, or none, leaves the default even when an earlier duplicate wrote a value.
        if (p.slot != Slot::Value) {
            f.Path.clear();
        }
        if (s.slot != Slot::Value) {
            f.Size = 0;
        }
        if (h.slot != Slot::Value) {
            f.Hash.clear();
        }
        if (m.slot != Slot::Value) {
            f.Map.clear();
        } else {
            f.Map = std::move(mapExact);
        }
        auto check = [&](Status st) {
            if (!st && !listError) {
                listError = st.error();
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
        check(settle("m", m, mFolded, [&](bool exact) {
            if (!exact) {
                f.Map = std::move(mapFolded);
            }
        }));
    }
};

// The containers this reader descends into; everything else is passed over by counting its brackets.
enum class Frame { Top, Launch, StringList, Files, Entry };

using boost::json::error_code;
using JsonText = boost::json::string_view;

class Handler {
  public:
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    Handler(Manifest& out, std::size_t expectedFiles)
        : out_(out), expectedFiles_(std::min(expectedFiles, kMaxManifestFiles + 1)) {}

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code&) {
        beginValue(Kind::Object);
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        endContainer();
        return true;
    }
    bool on_array_begin(error_code&) {
        beginValue(Kind::Array);
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        endContainer();
        return true;
    }

    bool on_key_part(JsonText s, std::size_t, error_code&) {
        if (skip_ == 0) {
            key_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_key(JsonText s, std::size_t, error_code&) {
        if (skip_ == 0) {
            if (key_.empty()) {
                takeKey(std::string_view(s.data(), s.size()));
            } else {
                key_.append(s.data(), s.size());
                takeKey(key_);
                key_.clear();
            }
        }
        return true;
    }

    bool on_string_part(JsonText s, std::size_t, error_code&) {
        if (!inString_) {
            inString_ = true;
            stringInto_ = beginString();
        }
        if (stringInto_ != nullptr) {
            stringInto_->append(s.data(), s.size());
        }
        return true;
    }
    bool on_string(JsonText s, std::size_t, error_code&) {
        if (!inString_) {
            stringInto_ = beginString();
        }
        if (stringInto_ != nullptr) {
            stringInto_->append(s.data(), s.size());
        }
        inString_ = false;
        stringInto_ = nullptr;
        return true;
    }

    bool on_number_part(JsonText, error_code&) { return true; }
    bool on_int64(std::int64_t v, JsonText, error_code&) {
        number(v, true);
        return true;
    }
    bool on_uint64(std::uint64_t v, JsonText, error_code&) {
        bool fits = v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        number(fits ? static_cast<std::int64_t>(v) : 0, fits);
        return true;
    }
    bool on_double(double, JsonText, error_code&) {
        number(0, false);
        return true;
    }
    bool on_bool(bool, error_code&) {
        scalar(Kind::Bool);
        return true;
    }
    bool on_null(error_code&) {
        scalar(Kind::Null);
        return true;
    }
    bool on_comment_part(JsonText, error_code&) { return true; }
    bool on_comment(JsonText, error_code&) { return true; }

    // After a complete parse: the first field error in declaration order, or the document's type error.
    Status settle() {
        if (topKind_ != Kind::Object) {
            return fail(typeError("объект", topKind_));
        }
        ZTRY(format_.settleInto(out_.Format));
        ZTRY(version_.settleInto(out_.Version));
        ZTRY(created_.settleInto(out_.Created));
        ZTRY(filesURL_.settleInto(out_.FilesURL));
        ZTRY(mirrors_.settleInto(out_.Mirrors));
        ZTRY(launch_.settleInto(out_.Launch));
        ZTRY(keep_.settleInto(out_.Keep));
        ZTRY(files_.settleInto(out_.Files));
        return {};
    }

  private:
    Frame frame() const { return frames_[depth_ - 1]; }
    void push(Frame f) { frames_[depth_++] = f; }

    void takeKey(std::string_view key) {
        switch (frame()) {
            case Frame::Top:
                pending_ = topMember(key);
                break;
            case Frame::Launch:
                pending_ = launchState_.offer(key);
                break;
            case Frame::Entry:
                pending_ = entryState_.offer(key);
                break;
            default:
                break;
        }
    }

    Dest topMember(std::string_view key) {
        std::optional<Dest> d;
        if ((d = format_.offer(key, out_.Format)) || (d = version_.offer(key, out_.Version)) ||
            (d = created_.offer(key, out_.Created)) || (d = filesURL_.offer(key, out_.FilesURL)) ||
            (d = mirrors_.offer(key, out_.Mirrors)) || (d = launch_.offer(key, out_.Launch)) ||
            (d = keep_.offer(key, out_.Keep)) || (d = files_.offer(key, noFiles_))) {
            return *d;
        }
        return {};
    }

    // Where the value starting now goes: the pending member of an object, or the element of a list.
    Dest destination(Kind k) {
        if (depth_ == 0) {
            topKind_ = k;
            if (k == Kind::Object) {
                push(Frame::Top);
            }
            return {};
        }
        switch (frame()) {
            case Frame::Top:
            case Frame::Launch:
            case Frame::Entry: {
                Dest d = pending_;
                pending_ = {};
                return d;
            }
            case Frame::StringList:
                return listElement(k);
            case Frame::Files:
                fileElement(k);
                return {};
        }
        return {};
    }

    Dest listElement(Kind k) {
        StringListState& list = stringListState_;
        if (list.error) {
            return {};
        }
        if (k == Kind::String) {
            listText_ = &list.out->emplace_back();
        } else if (k == Kind::Null) {
            list.out->emplace_back();
        } else {
            list.error = typeError("строка", k);
        }
        return {};
    }

    void fileElement(Kind k) {
        FileListState& list = fileListState_;
        if (list.error) {
            return;
        }
        if (k == Kind::Object) {
            entryState_.begin(list.out->emplace_back());
            push(Frame::Entry);
            enteredFrame_ = true;
        } else if (k == Kind::Null) {
            list.out->emplace_back();
        } else {
            list.error = typeError("объект", k);
        }
    }

    // Starts a value of kind k: records what it means for its destination, and enters the containers this
    // reader reads (or starts passing over the others).
    void beginValue(Kind k) {
        if (skip_ > 0) {
            skip_ += isContainer(k) ? 1 : 0;
            return;
        }
        const int before = depth_;
        enteredFrame_ = false;
        Dest d = destination(k);
        if (depth_ == 0 && before == 0) {
            skip_ = isContainer(k) ? 1 : 0;
            return;
        }
        if (before == 0) {
            return;  // the top object itself
        }
        bool entered = enteredFrame_ || apply(d, k);
        if (isContainer(k) && !entered) {
            ++skip_;
        }
    }

    // Applies the start of a value to its destination; true when it entered a container frame.
    bool apply(const Dest& d, Kind k) {
        if (d.expect == Expect::Ignore) {
            return false;
        }
        Member& m = *d.member;
        if (k == Kind::Null) {
            m.set(Slot::Null);
            return false;
        }
        switch (d.expect) {
            case Expect::Ignore:
                return false;
            case Expect::String:
                m.failed(typeError("строка", k));
                return false;
            case Expect::Int:
            case Expect::Int64:
                m.failed(typeError("целое число", k));
                return false;
            case Expect::StringList:
                if (k != Kind::Array) {
                    m.failed(typeError("список", k));
                    return false;
                }
                d.list->clear();
                stringListState_ = {d.list, &m, std::nullopt};
                push(Frame::StringList);
                return true;
            case Expect::Launch:
                if (k != Kind::Object) {
                    m.failed(typeError("объект", k));
                    return false;
                }
                launchState_.out = d.launch;
                launchState_.member = &m;
                launchState_.exe.reset();
                launchState_.args.reset();
                launchState_.nick.reset();
                launchState_.process.reset();
                push(Frame::Launch);
                return true;
            case Expect::Files:
                if (k != Kind::Array) {
                    m.failed(typeError("список", k));
                    return false;
                }
                d.files->clear();
                if (!reserved_) {
                    // The file list is most of the document: allocate it once, for the first exact member.
                    reserved_ = true;
                    d.files->reserve(expectedFiles_);
                }
                fileListState_ = {d.files, &m, std::nullopt};
                push(Frame::Files);
                return true;
        }
        return false;
    }

    void endContainer() {
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (depth_ == 0) {
            return;
        }
        Frame ended = frame();
        --depth_;
        switch (ended) {
            case Frame::Top:
                break;
            case Frame::Launch:
                launchState_.end();
                break;
            case Frame::StringList:
                stringListState_.end();
                break;
            case Frame::Files:
                fileListState_.end();
                break;
            case Frame::Entry:
                entryState_.end(fileListState_.error);
                break;
        }
    }

    // A string value begins: the string it is read into, or none.
    std::string* beginString() {
        if (skip_ > 0) {
            return nullptr;
        }
        if (depth_ > 0 && frame() == Frame::StringList) {
            listText_ = nullptr;
            // A list element has no destination of its own: listElement points listText_ at its slot.
            (void)destination(Kind::String);
            return listText_;
        }
        Dest d = destination(Kind::String);
        if (d.expect == Expect::String) {
            d.member->set(Slot::Value);
            d.text->clear();
            return d.text;
        }
        // Only containers enter a frame: for a string, apply only records a null or a type error, or passes
        // it over.
        (void)apply(d, Kind::String);
        return nullptr;
    }

    void number(std::int64_t value, bool integer) {
        if (skip_ > 0) {
            return;
        }
        Dest d = destination(Kind::Number);
        if (depth_ == 0) {
            return;
        }
        if (d.expect != Expect::Int && d.expect != Expect::Int64) {
            // A number enters no frame: apply only records a null or a type error, or passes it over.
            (void)apply(d, Kind::Number);
            return;
        }
        Member& m = *d.member;
        if (!integer) {
            m.failed(Error("ожидалось целое число"));
        } else if (d.expect == Expect::Int64) {
            *d.wide = value;
            m.set(Slot::Value);
        } else if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            m.failed(Error("число вне допустимого диапазона"));
        } else {
            *d.narrow = static_cast<int>(value);
            m.set(Slot::Value);
        }
    }

    void scalar(Kind k) {
        if (skip_ > 0) {
            return;
        }
        Dest d = destination(k);
        // A scalar enters no frame: apply only records a null or a type error, or passes it over.
        (void)apply(d, k);
    }

    Manifest& out_;
    const std::size_t expectedFiles_;
    bool reserved_ = false;
    const std::vector<MFile> noFiles_;

    Field<int> format_{"format"};
    Field<std::string> version_{"version"};
    Field<std::int64_t> created_{"created"};
    Field<std::string> filesURL_{"files_url"};
    Field<std::vector<std::string>> mirrors_{"mirrors"};
    Field<zarvek::Launch> launch_{"launch"};
    Field<std::vector<std::string>> keep_{"keep"};
    Field<std::vector<MFile>> files_{"files"};

    LaunchState launchState_;
    StringListState stringListState_;
    FileListState fileListState_;
    EntryState entryState_;

    // Top, then at most launch and its argument list, or the file list and one entry.
    std::array<Frame, 4> frames_{};
    int depth_ = 0;
    // Brackets still open inside a value that is passed over.
    int skip_ = 0;
    Kind topKind_ = Kind::Null;
    Dest pending_;
    bool enteredFrame_ = false;
    std::string key_;
    bool inString_ = false;
    std::string* stringInto_ = nullptr;
    std::string* listText_ = nullptr;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

struct ManifestReader::Impl {
    // The JSON layer's parser options: standard JSON only, the same nesting limit.
    boost::json::basic_parser<Handler> parser;
    std::size_t offset = 0;  // bytes of the document before the current piece
    bool sawText = false;    // anything but white space so far
    bool complete = false;   // the document's value has ended
    std::optional<Error> failure;

    Impl(Manifest& out, std::size_t expectedFiles)
        : parser(boost::json::parse_options{}, out, expectedFiles) {}

    Error syntax(std::size_t at, const error_code& ec) const {
        if (!sawText) {
            return Error("неверный JSON: пустой документ");
        }
        return Error(fmt::format("неверный JSON (позиция {}): {}", at, ec.message()));
    }

    // Only white space may follow the document.
    Status trailing(std::string_view rest, std::size_t at) {
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (!isSpace(rest[i])) {
                return fail(fmt::format("неверный JSON: лишние данные после документа (позиция {})", at + i));
            }
        }
        return {};
    }
};

ManifestReader::ManifestReader(Manifest& out, std::size_t expectedFiles)
    : impl_(std::make_unique<Impl>(out, expectedFiles)) {}

ManifestReader::~ManifestReader() = default;

Status ManifestReader::write(std::string_view piece) {
    Impl& s = *impl_;
    if (s.failure) {
        return fail(*s.failure);
    }
    if (!s.sawText) {
        s.sawText = piece.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
    Status result;
    if (s.complete) {
        result = s.trailing(piece, s.offset);
    } else {
        error_code ec;
        std::size_t used = s.parser.write_some(true, piece.data(), piece.size(), ec);
        if (ec) {
            result = fail(s.syntax(s.offset + used, ec));
        } else if (used < piece.size()) {
            s.complete = true;
            result = s.trailing(piece.substr(used), s.offset + used);
        }
    }
    s.offset += piece.size();
    if (!result) {
        s.failure = result.error();
    }
    return result;
}

Status ManifestReader::finish() {
    Impl& s = *impl_;
    if (s.failure) {
        return fail(*s.failure);
    }
    error_code ec;
    s.parser.write_some(false, nullptr, 0, ec);
    if (ec) {
        s.failure = s.syntax(s.offset, ec);
        return fail(*s.failure);
    }
    return s.parser.handler().settle();
}

namespace {

// The number of objects in the text bounds the entries of the file list, so that it is allocated once.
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

}  // namespace

Status DecodeManifest(std::string_view text, Manifest& out) {
    ManifestReader reader(out, countObjects(text));
    ZTRY(reader.write(text));
    return reader.finish();
}

Result<Manifest> DecodeManifest(std::string_view text) {
    Manifest m;
    ZTRY(DecodeManifest(text, m));
    return m;
}

}  // namespace zarvek
