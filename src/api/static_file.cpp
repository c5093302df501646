/*
 * Turns one file on disk into an HTTP response that clients can cache and resume. serveFile stats
 * the file, derives an ETag and a Last-Modified date from its size and modification time, and then
 * decides in a fixed order: 404, 304 for a matching condition, 416 or 206 for a range, and
 * otherwise 200 for the whole file. The parsers treat a header they cannot read as absent, so a
 * malformed condition or range leads to the full answer and not to an error. httpDate and
 * parseHttpDate must keep to the same 29-character layout, since a client sends back the date it
 * was given.
 */
#include "api/static_file.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/path_text.h"
#include "base/text.h"

namespace zarvek {

namespace {

std::string_view contentType(const std::filesystem::path& file) {
    std::string ext = text::toLowerAscii(pathToUtf8(file.extension()));
    if (ext == ".jpg" || ext == ".jpeg") {
        return "image/jpeg";
    }
    if (ext == ".png") {
        return "image/png";
    }
    return "application/octet-stream";
}

// Reads the fields from fixed columns: day at 5, month name at 8, year at 12, time at 17, 20 and
// 23. "Sun, 06 Nov 1994 08:49:37 GMT" gives 784111777. The length check comes first, so every
// index below stays inside the string.
std::optional<std::int64_t> parseHttpDate(std::string_view s) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Only the form this server writes is understood; anything else is no condition at all.
    if (s.size() != 29 || s.substr(25) != " GMT") {
        return std::nullopt;
    }
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') {
                return -1;
            }
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    int monthNumber = -1;
    for (int m = 0; m < 12; ++m) {
        if (s.substr(8, 3) == months[m]) {
            monthNumber = m + 1;
        }
    }
    const int dayOfMonth = num(5, 2);
    const int yearNumber = num(12, 4);
    const int hour = num(17, 2);
    const int minute = num(20, 2);
    const int second = num(23, 2);
    if (dayOfMonth < 0 || monthNumber < 0 || yearNumber < 0 || hour < 0 || minute < 0 || second < 0) {
        return std::nullopt;
    }
    // Out-of-range fields carry over as timegm carries them: the 32nd of a month is the next one's 1st.
    namespace chrono = std::chrono;
    const chrono::sys_days firstOfMonth =
        chrono::year(yearNumber) / chrono::month(static_cast<unsigned>(monthNumber)) / chrono::day(1);
    const chrono::sys_days date = firstOfMonth + chrono::days(dayOfMonth - 1);
    return std::int64_t(date.time_since_epoch().count()) * 86400 + hour * 3600 + minute * 60 + second;
}

// Byte positions with both ends included, so the length is last - first + 1.
struct Span {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// None means "answer as if no range was asked for" and covers malformed input too; Unsatisfiable
// is a well-formed range that selects no byte. The span is filled in for Satisfiable alone.
enum class RangeAsk { None, Satisfiable, Unsatisfiable };

// One range of the form "bytes=a-b", "bytes=a-" or "bytes=-n"; several ranges are answered whole.
RangeAsk parseRange(std::string_view header, std::int64_t size, Span& out) {
    if (!header.starts_with("bytes=")) {
        return RangeAsk::None;
    }
    std::string_view bounds = text::trim(header.substr(6));
    if (bounds.find(',') != std::string_view::npos) {
        return RangeAsk::None;
    }
    std::size_t dash = bounds.find('-');
    if (dash == std::string_view::npos) {
        return RangeAsk::None;
    }
    auto number = [](std::string_view t) -> std::optional<std::int64_t> {
        // Eighteen digits always fit in 64 bits, so the conversion below never reaches its
        // saturation limit; a longer number makes the range ignored.
        if (t.empty() || t.size() > 18) {
            return std::nullopt;
        }
        for (char c : t) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
        }
        return text::parseIntSaturating(t);
    };
    std::string_view a = bounds.substr(0, dash);
    std::string_view b = bounds.substr(dash + 1);
    if (a.empty()) {
        auto n = number(b);
        if (!n) {
            return RangeAsk::None;
        }
        if (*n == 0 || size == 0) {
            return RangeAsk::Unsatisfiable;
        }
        // The last n bytes: with size 1000, "-300" gives 700-999, and "-5000" is clamped to 0-999.
        out = {std::max<std::int64_t>(0, size - *n), size - 1};
        return RangeAsk::Satisfiable;
    }
    auto first = number(a);
    if (!first) {
        return RangeAsk::None;
    }
    std::int64_t last = size - 1;
    if (!b.empty()) {
        auto l = number(b);
        if (!l || *l < *first) {
            return RangeAsk::None;
        }
        // An end past the file is cut to its last byte: "900-5000" of 1000 bytes becomes 900-999.
        last = std::min(*l, size - 1);
    }
    // Also catches every "a-b" or "a-" range on an empty file, where last is -1, before that value
    // can reach the span.
    if (*first >= size) {
        return RangeAsk::Unsatisfiable;
    }
    out = {*first, last};
    return RangeAsk::Satisfiable;
}

}  // namespace

std::string httpDate(std::int64_t unixSeconds) {
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    const sys_seconds at{seconds(unixSeconds)};
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 becomes
    // Wed, 31 Dec 1969 23:59:59.
    const sys_days date = floor<days>(at);
    const year_month_day ymd(date);
    const hh_mm_ss<seconds> time(at - date);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", weekdays[weekday(date).c_encoding()],
                       static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                       static_cast<int>(ymd.year()), time.hours().count(), time.minutes().count(),
                       time.seconds().count());
}

Response serveFile(const Request& request, const std::filesystem::path& file,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
    Response r;
    auto info = fileInfo(file, Links::Follow);
    if (!info || info->type != FileType::Regular) {
        r.status = 404;
        r.setHeader("Content-Type", "text/plain; charset=utf-8");
        r.body = "404 page not found\n";
        return r;
    }
    const std::int64_t size = info->size;
    // Whole seconds rounded down and the nanoseconds within them, also for a time before 1970.
    constexpr std::int64_t kNanosPerSecond = 1000000000;
    std::int64_t mtime = info->mtimeNanos / kNanosPerSecond;
    std::int64_t mtimeNanos = info->mtimeNanos % kNanosPerSecond;
    // Division truncates toward zero, so -1500000000 ns first gives -1 s and -500000000 ns; the
    // correction makes it -2 s and 500000000 ns.
    if (mtimeNanos < 0) {
        mtime -= 1;
        mtimeNanos += kNanosPerSecond;
    }
    // Nanoseconds are padded to nine digits so that seconds and nanoseconds cannot run into each
    // other ambiguously. A size of 1000 changed at 784111777 s and 5000000 ns gives
    // "3e8-2ebc98a1005000000", quotes included.
    const std::string etag = fmt::format("\"{:x}-{:x}{:09}\"", size, mtime, mtimeNanos);
    const std::string lastModified = httpDate(mtime);
    // Set before the conditional checks, so a 304 or 416 carries these headers as well; the 404
    // above does not.
    for (const auto& [name, value] : headers) {
        r.setHeader(name, value);
    }
    r.setHeader("Last-Modified", lastModified);
    r.setHeader("ETag", etag);
    r.setHeader("Accept-Ranges", "bytes");

    auto ifNoneMatch = request.header("if-none-match");
    bool notModified = false;
    // When If-None-Match is present, the date is not consulted even if no tag matches: the tag
    // sees nanoseconds and size, the date only whole seconds.
    if (ifNoneMatch) {
        notModified = *ifNoneMatch == "*" || ifNoneMatch->find(etag) != std::string::npos;
    } else if (auto since = request.header("if-modified-since")) {
        auto t = parseHttpDate(*since);
        notModified = t && mtime <= *t;
    }
    if (notModified) {
        r.status = 304;
        return r;
    }
    r.setHeader("Content-Type", std::string(contentType(file)));

    Span span;
    RangeAsk ask = RangeAsk::None;
    if (auto range = request.header("range")) {
        auto ifRange = request.header("if-range");
        // If-Range guards a resumed download: if the client's validator no longer equals ours, the
        // range is dropped and the whole new file is sent, so old and new bytes are not joined.
        if (!ifRange || *ifRange == etag || *ifRange == lastModified) {
            ask = parseRange(*range, size, span);
        }
    }
    if (ask == RangeAsk::Unsatisfiable) {
        r.status = 416;
        r.setHeader("Content-Range", fmt::format("bytes */{}", size));
        return r;
    }
    if (ask == RangeAsk::Satisfiable) {
        // "bytes=0-" on a file of 20971520 bytes is answered with 0-16777215; Content-Range tells
        // the client where to continue.
        span.last = std::min(span.last, span.first + kRangeReplyLimit - 1);
        std::string body(static_cast<std::size_t>(span.last - span.first + 1), '\0');
        auto in = File::openRead(file);
        // The status and Content-Range are set only after a complete read, so a failure here falls
        // through to a clean 200.
        if (in && in->readExactlyAt(body.data(), body.size(), span.first)) {
            r.status = 206;
            r.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", span.first, span.last, size));
            r.body = std::move(body);
            return r;
        }
        // The file changed under us; the whole of it is the honest answer.
    }
    r.status = 200;
    r.file = file;
    return r;
}

}  // namespace zarvek
