/*
 * Serves the files of one folder over a loopback HTTP server and, by rules set per path,
 * misbehaves on purpose: it stalls, cuts, lies about ranges or answers with another status.
 * handle() decodes and logs each request, takes the path's rule, and either answers from the rule
 * alone or finds the file with resolve() and sends it whole or in part. Rules, log, counts and the
 * release counter are shared by requests and callers under mu_. A held answer waits in
 * waitForRelease() until release() is called or its connection ends. parseRules() turns a JSON
 * text into such rules.
 */
#include "devsite/devsite.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"

namespace zarvek::devsite {

namespace {

using namespace std::chrono_literals;

// The most that is read into memory at once when a file is sent piece by piece.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kMaxLog = 10000;

// Goes by the extension alone, in any letter case: "A.JSON" is JSON, and a file without a known
// extension is plain bytes.
const char* contentType(const std::filesystem::path& file) {
    std::string ext = text::toLowerAscii(pathToUtf8(file.extension()));
    if (ext == ".json") {
        return "application/json";
    }
    if (ext == ".html" || ext == ".htm") {
        return "text/html; charset=utf-8";
    }
    if (ext == ".txt" || ext == ".log" || ext == ".cfg") {
        return "text/plain; charset=utf-8";
    }
    if (ext == ".js") {
        return "text/javascript; charset=utf-8";
    }
    if (ext == ".css") {
        return "text/css; charset=utf-8";
    }
    if (ext == ".png") {
        return "image/png";
    }
    if (ext == ".jpg" || ext == ".jpeg") {
        return "image/jpeg";
    }
    if (ext == ".gz") {
        return "application/gzip";
    }
    if (ext == ".zip") {
        return "application/zip";
    }
    return "application/octet-stream";
}

// An empty string is not a number here, and a sign is refused too.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;  // inclusive
};

// None leaves the whole file to be served, Satisfiable asks for the part in the ByteRange, and
// Unsatisfiable ends in a 416.
enum class RangeAsk { None, Satisfiable, Unsatisfiable };

// "bytes=N-", "bytes=N-M" and "bytes=-N". Anything else (other units, several ranges, bad syntax) is
// ignored and the whole file served, as a plain file host does.
RangeAsk parseRange(std::string_view header, std::int64_t size, ByteRange& out) {
    header = text::trim(header);
    if (header.size() < 6 || !text::equalFoldAscii(header.substr(0, 6), "bytes=")) {
        return RangeAsk::None;
    }
    std::string_view rangeSet = text::trim(header.substr(6));
    if (rangeSet.find(',') != std::string_view::npos) {
        return RangeAsk::None;
    }
    auto dash = rangeSet.find('-');
    if (dash == std::string_view::npos) {
        return RangeAsk::None;
    }
    std::string_view a = text::trim(rangeSet.substr(0, dash));
    std::string_view b = text::trim(rangeSet.substr(dash + 1));
    if (a.empty()) {
        if (!allDigits(b)) {
            return RangeAsk::None;
        }
        std::int64_t n = text::parseIntSaturating(b);
        // The last 0 bytes, or the end of an empty file, name no byte at all.
        if (n == 0 || size == 0) {
            return RangeAsk::Unsatisfiable;
        }
        // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" gives the whole file because the
        // start is held at 0.
        out.first = std::max<std::int64_t>(0, size - n);
        out.last = size - 1;
        return RangeAsk::Satisfiable;
    }
    if (!allDigits(a) || (!b.empty() && !allDigits(b))) {
        return RangeAsk::None;
    }
    std::int64_t first = text::parseIntSaturating(a);
    // An open end becomes the largest number and is cut to the file below: of 1000 bytes, "900-"
    // and "900-5000" both give 900 to 999.
    std::int64_t last = b.empty() ? std::numeric_limits<std::int64_t>::max() : text::parseIntSaturating(b);
    // A reversed range such as "5-2" is bad syntax and ignored. This test stands before the size
    // test, which would answer 416 for it on a 3-byte file.
    if (last < first) {
        return RangeAsk::None;
    }
    if (first >= size) {
        return RangeAsk::Unsatisfiable;
    }
    // `out` is written only on the satisfiable exits: handle() relies on its whole-file default
    // staying as it was after None.
    out.first = first;
    out.last = std::min(last, size - 1);
    return RangeAsk::Satisfiable;
}

// The path of an absolute-form target ("http://host:port/a?b" -> "/a?b").
std::string_view originForm(std::string_view target) {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos || target.front() == '/') {
        return target;
    }
    auto slash = target.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
}

// Streams part of a file, or part of it and then filler bytes.
class FilePart {
  public:
    FilePart(const std::filesystem::path& file, std::int64_t offset) : in_(file, std::ios::binary) {
        in_.seekg(offset);
    }
    // Reports a failed open or seek, so that handle() can give up before any header goes out.
    bool ok() const { return static_cast<bool>(in_); }
    // Sends up to `n` bytes of the file; false when the file or the connection failed.
    bool send(LoopbackResponse& response, std::int64_t n) {
        // The stream keeps its position between calls, so a second call goes on where the first
        // one stopped; the stall depends on that.
        std::string buf;
        while (n > 0) {
            buf.resize(static_cast<std::size_t>(std::min<std::int64_t>(n, kBlock)));
            in_.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            auto got = static_cast<std::size_t>(in_.gcount());
            // The file ended before `n` bytes were read, for example because it shrank after its
            // size was taken.
            if (got == 0) {
                return false;
            }
            if (!response.write(std::string_view(buf.data(), got))) {
                return false;
            }
            n -= static_cast<std::int64_t>(got);
        }
        return true;
    }

  private:
    std::ifstream in_;
};

// A rule in its flat JSON form; parseRules() checks the fields that its kind needs and builds the
// Rule from it.
struct RuleDoc {
    std::string kind;
    std::int64_t bytes = 0;
    int status = 0;
    std::string location;
    int times = 0;
};

template <class V>
void jsonFields(V& v, RuleDoc& r) {
    v("kind", r.kind);
    v("bytes", r.bytes);
    v("status", r.status);
    v("location", r.location);
    v("times", r.times);
}

}  // namespace

// Sent with status 200 in place of the file, so a downloader gets HTML where it expected the
// content. In a browser the script reloads the page after five seconds.
const std::string_view kBrowserCheckPage =
    "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Проверка браузера</title>"
    "</head>\n<body><h1>Проверяем ваш браузер…</h1><p>Это займёт несколько секунд.</p>"
    "<script>setTimeout(function(){location.reload()},5000)</script></body></html>\n";

// Names are compared without ASCII case and the first match wins. A missing header and an empty
// one look the same to the caller.
std::string RequestRecord::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (text::equalFoldAscii(n, name)) {
            return v;
        }
    }
    return {};
}

DevSite::DevSite(std::filesystem::path root, LoopbackServerOptions options)
    : root_(std::move(root)),
      server_([this](const LoopbackRequest& q, LoopbackResponse& r) { handle(q, r); }, options) {
    // resolve() compares this root part by part with canonical file paths, so it has to be
    // canonical too. A root that cannot be resolved stays as given, and start() checks that it is
    // a folder.
    std::error_code ec;
    auto canonical = std::filesystem::canonical(root_, ec);
    if (!ec) {
        root_ = canonical;
    }
}

// The server's handler works on this object, so the server is stopped while the members are still
// alive.
DevSite::~DevSite() {
    stop();
}

Status DevSite::start() {
    std::error_code ec;
    if (!std::filesystem::is_directory(root_, ec)) {
        return fail("нет папки сайта " + text::quote(pathToUtf8(root_)));
    }
    return server_.start();
}

void DevSite::stop() {
    server_.stop();
}

// Replaces the path's rule and starts its uses again from 0. The key is the decoded path without
// the query: "/a b.txt", not "/a%20b.txt".
void DevSite::setRule(const std::string& path, Rule rule) {
    std::lock_guard lock(mu_);
    rules_[path] = ActiveRule{std::move(rule), 0};
}

void DevSite::clearRule(const std::string& path) {
    std::lock_guard lock(mu_);
    rules_.erase(path);
}

void DevSite::clearRules() {
    std::lock_guard lock(mu_);
    rules_.clear();
}

// A counter rather than a flag: each waiter compares it with the value it saw on entering, so one
// call frees the answers held now and none that stall later.
void DevSite::release() {
    std::lock_guard lock(mu_);
    ++releases_;
    changed_.notify_all();
}

// Lets a caller make sure that the answers are held before it calls release(), since a release
// that came earlier would not free them. False means that the time ran out.
bool DevSite::waitStalled(std::size_t count, Duration timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return stalled_ >= count; });
}

std::vector<RequestRecord> DevSite::requests() const {
    std::lock_guard lock(mu_);
    return log_;
}

std::size_t DevSite::requestCount(std::string_view path) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void DevSite::clearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
    counts_.clear();
}

// Uses up one turn of the rule and returns a copy, so a later setRule() or clearRule() does not
// touch the answer under way. Without a positive `times` there is no limit. With `times` 2, the
// third request finds `used` at 2 and is served normally, though the rule stays in the map.
std::optional<Rule> DevSite::takeRule(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = rules_.find(path);
    if (it == rules_.end()) {
        return std::nullopt;
    }
    ActiveRule& active = it->second;
    if (active.rule.times > 0 && active.used >= active.rule.times) {
        return std::nullopt;
    }
    ++active.used;
    return active.rule;
}

// Holds the answer; true only after a release, false when the stop token is cancelled or the peer
// has closed the connection.
bool DevSite::waitForRelease(LoopbackResponse& response) {
    std::uint64_t seen = 0;
    {
        // The counter is read and the answer counted as stalled under one lock, so a release by a
        // caller that saw it in waitStalled() cannot be missed.
        std::lock_guard lock(mu_);
        seen = releases_;
        ++stalled_;
        changed_.notify_all();
    }
    bool released = false;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (releases_ != seen) {
                released = true;
                break;
            }
        }
        // The lock is not held during this wait, so release() can get in; the counter is looked at
        // again on each round.
        if (response.stopToken().cancelled() || response.waitPeerClosed(10ms)) {
            break;
        }
    }
    std::lock_guard lock(mu_);
    --stalled_;
    return released;
}

std::optional<std::filesystem::path> DevSite::resolve(const std::string& path) const {
    // A backslash separates folders on Windows and a zero byte ends a name in system calls, so
    // neither may reach the file system.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
        path.find('\\') != std::string::npos) {
        return std::nullopt;
    }
    std::filesystem::path joined = root_;
    std::string_view rest(path);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // Empty and "." segments are skipped, so "//a/./b" means a/b under the root, while ".." is
        // refused even where it would stay inside.
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            return std::nullopt;
        }
        joined /= pathFromUtf8(segment);
    }
    // A symbolic link inside the folder may not lead out of it.
    std::error_code ec;
    auto real = std::filesystem::canonical(joined, ec);
    // A file that does not exist fails here too, and handle() answers 404.
    if (ec) {
        return std::nullopt;
    }
    // Compared by parts, not as text: for the root /srv/site, the path /srv/site2/a begins with
    // the same letters but differs in the part "site2".
    auto r = root_.begin();
    auto p = real.begin();
    for (; r != root_.end(); ++r, ++p) {
        if (p == real.end() || *p != *r) {
            return std::nullopt;
        }
    }
    // A folder has no listing and no index page; it is answered like a missing file.
    if (!std::filesystem::is_regular_file(real, ec)) {
        return std::nullopt;
    }
    return real;
}

void DevSite::handle(const LoopbackRequest& request, LoopbackResponse& response) {
    std::string_view target = originForm(request.target);
    // The query is cut off before decoding, so a "%3F" in a file name stays part of the path.
    std::string_view rawPath = target.substr(0, target.find('?'));
    auto decoded = percentDecode(rawPath);

    RequestRecord record;
    record.method = request.method;
    record.target = request.target;
    // A path that cannot be decoded is recorded as it came, so the refused request still shows in
    // the log and the counts.
    record.path = decoded.value_or(std::string(rawPath));
    record.peer = request.peer;
    record.headers = request.headers;
    {
        std::lock_guard lock(mu_);
        ++counts_[record.path];
        // A long-running site keeps the recent requests only; the counts stay complete.
        if (log_.size() >= kMaxLog) {
            // Dropping 1000 of the 10000 records at once means that the rest are moved once per
            // 1000 requests, not on each one.
            log_.erase(log_.begin(), log_.begin() + kMaxLog / 10);
        }
        log_.push_back(record);
    }
    const HeaderFields textPlain = {{"Content-Type", "text/plain; charset=utf-8"}};
    if (!decoded) {
        (void)response.send(400, textPlain, "bad path\n");
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        (void)response.send(405, {{"Allow", "GET, HEAD"}, textPlain[0]}, "method not allowed\n");
        return;
    }

    // Taken after the path and method checks, so a refused request uses up none of the rule's
    // `times`; a HEAD request does use one.
    Rule rule = takeRule(*decoded).value_or(Rule{});
    // A status, a page or a redirect is answered before the folder is looked at, so such a rule
    // works for a path without a file.
    switch (rule.behaviour) {
        case Behaviour::Status:
            (void)response.send(rule.status, textPlain, fmt::format("error {}\n", rule.status));
            return;
        case Behaviour::HtmlPage:
            (void)response.send(200, {{"Content-Type", "text/html; charset=utf-8"}}, kBrowserCheckPage);
            return;
        case Behaviour::Redirect:
            (void)response.send(rule.status == 0 ? 302 : rule.status,
                                {{"Location", rule.location}, textPlain[0]}, "");
            return;
        // Not even the status line goes out during the wait. After the release the request goes on
        // to the file as if there were no rule.
        case Behaviour::NoAnswer:
            if (!waitForRelease(response)) {
                response.abort();
                return;
            }
            break;
        default:
            break;
    }

    auto file = resolve(*decoded);
    if (!file) {
        (void)response.send(404, textPlain, "not found\n");
        return;
    }
    std::error_code ec;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(*file, ec));
    if (ec) {
        (void)response.send(404, textPlain, "not found\n");
        return;
    }

    HeaderFields headers = {{"Content-Type", contentType(*file)}, {"Accept-Ranges", "bytes"}};
    int status = 200;
    // The whole file unless a range replaces it; for an empty file this is 0 to -1, which makes
    // the length below 0.
    ByteRange range{0, size - 1};
    auto asked = request.header("range");
    // With IgnoreRange the client that asked for a part gets 200 and the whole file, although
    // Accept-Ranges still offers ranges.
    RangeAsk ask =
        asked && rule.behaviour != Behaviour::IgnoreRange ? parseRange(*asked, size, range) : RangeAsk::None;
    // Holds for every request under this rule, even one without a Range header.
    if (rule.behaviour == Behaviour::RangeNotSatisfiable) {
        ask = RangeAsk::Unsatisfiable;
    }
    if (ask == RangeAsk::Unsatisfiable) {
        headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        (void)response.send(416, headers, "");
        return;
    }
    if (ask == RangeAsk::Satisfiable || rule.behaviour == Behaviour::WrongContentRange) {
        status = 206;
        // Only the header is wrong: for "bytes=100-" of 1000 bytes it claims 101-999/1000 while
        // the body still starts at byte 100. Without a Range header the answer is a 206 as well,
        // claiming to start at 1.
        std::int64_t claimed = rule.behaviour == Behaviour::WrongContentRange ? range.first + 1 : range.first;
        headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", claimed, range.last, size));
    }
    const std::int64_t length = std::max<std::int64_t>(0, range.last - range.first + 1);

    switch (rule.behaviour) {
        case Behaviour::Stall:
        case Behaviour::Cut:
        case Behaviour::ExtraBytes: {
            // The extra bytes are counted in the declared length, so the client is told of a body
            // longer than the file part and gets "Z" as the surplus. A negative number counts as
            // none.
            const std::int64_t extra =
                rule.behaviour == Behaviour::ExtraBytes ? std::max<std::int64_t>(0, rule.bytes) : 0;
            FilePart part(*file, range.first);
            if (!part.ok() || !response.begin(status, headers, length + extra)) {
                response.abort();
                return;
            }
            if (rule.behaviour == Behaviour::ExtraBytes) {
                if (part.send(response, length)) {
                    (void)response.write(std::string(static_cast<std::size_t>(extra), 'Z'));
                    (void)response.finish();
                }
                return;
            }
            // With `bytes` 300 and a body of 1000, 300 bytes go out first; 5000 is brought down to
            // 1000, so the whole body goes before the cut or the stall.
            const std::int64_t before = std::clamp<std::int64_t>(rule.bytes, 0, length);
            if (!part.send(response, before)) {
                response.abort();
                return;
            }
            // The headers have promised the full length, so the client sees a transfer broken off
            // midway, unless `before` covered it all.
            if (rule.behaviour == Behaviour::Cut) {
                response.abort();
                return;
            }
            // The same FilePart sends the remaining bytes, so a released answer arrives complete.
            if (!waitForRelease(response) || !part.send(response, length - before)) {
                response.abort();
                return;
            }
            (void)response.finish();
            return;
        }
        // Besides normal answers, this serves the rules that differ in the headers alone and a
        // no_answer that was released.
        default:
            (void)response.sendFile(status, headers, *file, range.first, length);
            return;
    }
}

// All or nothing: the first bad rule fails the whole text, and the error names its path.
Result<std::map<std::string, Rule>> parseRules(std::string_view jsonText) {
    std::map<std::string, RuleDoc> docs;
    if (auto r = json::decode(jsonText, docs); !r) {
        return fail(Error::wrap("неверный файл правил", r.error()));
    }
    // The words a rules file may use; a new Behaviour cannot be asked for from JSON until it has
    // one here.
    static const std::map<std::string, Behaviour, std::less<>> kinds = {
        {"normal", Behaviour::Normal},
        {"stall", Behaviour::Stall},
        {"no_answer", Behaviour::NoAnswer},
        {"cut", Behaviour::Cut},
        {"ignore_range", Behaviour::IgnoreRange},
        {"wrong_content_range", Behaviour::WrongContentRange},
        {"range_not_satisfiable", Behaviour::RangeNotSatisfiable},
        {"status", Behaviour::Status},
        {"extra_bytes", Behaviour::ExtraBytes},
        {"html", Behaviour::HtmlPage},
        {"redirect", Behaviour::Redirect},
    };
    std::map<std::string, Rule> rules;
    for (auto& [path, doc] : docs) {
        auto kind = kinds.find(doc.kind);
        if (kind == kinds.end()) {
            return fail(
                fmt::format("неизвестное правило {} для {}", text::quote(doc.kind), text::quote(path)));
        }
        // Codes below 200 are interim in HTTP and would not end the request.
        if (kind->second == Behaviour::Status && (doc.status < 200 || doc.status > 999)) {
            return fail(fmt::format("правилу status для {} нужен код ответа", text::quote(path)));
        }
        if (kind->second == Behaviour::Redirect && doc.location.empty()) {
            return fail(fmt::format("правилу redirect для {} нужен location", text::quote(path)));
        }
        Rule rule = Rule::make(kind->second, doc.bytes, doc.status, doc.location);
        rule.times = doc.times;
        rules.emplace(path, std::move(rule));
    }
    return rules;
}

}  // namespace zarvek::devsite
