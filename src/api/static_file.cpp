/*
 * Serves one file from disk over HTTP, with support for caching and for single byte ranges.
 * serveFile takes size and modification time from one stat call and builds the validators from
 * them, then decides in a fixed order: 404, then 304, then 416 or 206, and otherwise 200. Only a
 * range reply is read into memory here; a whole file is passed on as a path in the response.
 * parseHttpDate reads back the layout that httpDate writes, so a change to one needs the same
 * change in the other.
 */
#include "api/static_file.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"

namespace zarvek {

namespace {

// The extension is lower-cased first, so "A.JPG" counts as a JPEG; unknown or missing extensions
// get the generic binary type.
std::string_view contentType(const std::filesystem::path& file) {
    std::string ext = text::toLowerAscii(file.extension().string());
    if (ext == ".jpg" || ext == ".jpeg") {
        return "image/jpeg";
    }
    if (ext == ".png") {
        return "image/png";
    }
    return "application/octet-stream";
}

std::optional<std::int64_t> parseHttpDate(std::string_view s) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Only the form this server writes is understood; anything else is no condition at all.
    if (s.size() != 29 || s.substr(25) != " GMT") {
        return std::nullopt;
    }
    std::tm tm{};
    // Reads n digits at a fixed offset; a single non-digit makes the result -1, which the check
    // before timegm rejects.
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
    tm.tm_mday = num(5, 2);
    tm.tm_mon = -1;
    for (int m = 0; m < 12; ++m) {
        if (s.substr(8, 3) == months[m]) {
            tm.tm_mon = m;
        }
    }
    // A failed read gives -1 - 1900 = -1901, still negative, so the shared check below catches it
    // too.
    tm.tm_year = num(12, 4) - 1900;
    tm.tm_hour = num(17, 2);
    tm.tm_min = num(20, 2);
    tm.tm_sec = num(23, 2);
    if (tm.tm_mday < 0 || tm.tm_mon < 0 || tm.tm_year < 0 || tm.tm_hour < 0 || tm.tm_min < 0 ||
        tm.tm_sec < 0) {
        return std::nullopt;
    }
    // timegm takes the fields as UTC, matching gmtime_r in httpDate; mktime would shift the result
    // by the local time zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

// Both ends are inclusive, so first 0 and last 0 mean one byte.
struct Span {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// None means the header is ignored and the whole file is sent; Unsatisfiable leads to a 416. The
// output span is set only for Satisfiable.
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
        // Any 18 digits fit in a signed 64-bit integer, so longer numbers are turned away before
        // conversion.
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
    // With no first number, the second counts bytes from the end: "bytes=-500" on a 2000-byte file
    // gives 1500 to 1999. A count above the size is clamped to the whole file.
    if (a.empty()) {
        auto n = number(b);
        if (!n) {
            return RangeAsk::None;
        }
        if (*n == 0 || size == 0) {
            return RangeAsk::Unsatisfiable;
        }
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
        // A reversed range such as "bytes=5-2" counts as malformed and is ignored, not answered
        // with 416.
        if (!l || *l < *first) {
            return RangeAsk::None;
        }
        last = std::min(*l, size - 1);
    }
    // This also covers an empty file, where last is -1 and no start can be valid.
    if (*first >= size) {
        return RangeAsk::Unsatisfiable;
    }
    out = {*first, last};
    return RangeAsk::Satisfiable;
}

}  // namespace

std::string httpDate(std::int64_t unixSeconds) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The names come from fixed tables, so the process locale cannot change them as it could with
    // strftime.
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[tm.tm_wday], tm.tm_mday,
                       months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Response serveFile(const Request& request, const std::filesystem::path& file,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
    Response r;
    struct stat st {};
    // Directories and other non-regular files get the same 404 as a missing file, without the
    // caller's headers.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        r.status = 404;
        r.setHeader("Content-Type", "text/plain; charset=utf-8");
        r.body = "404 page not found\n";
        return r;
    }
    const std::int64_t size = st.st_size;
    const std::int64_t mtime = st.st_mtim.tv_sec;
    // The quotes are part of the tag. Nanoseconds are padded to nine digits so that they cannot
    // run into the seconds: size 255, 16 seconds and 5 nanoseconds give "ff-10000000005".
    const std::string etag = fmt::format("\"{:x}-{:x}{:09}\"", size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    const std::string lastModified = httpDate(mtime);
    // Set before the early returns below, so the 304, 416, 206 and 200 replies all carry these
    // headers and the validators.
    for (const auto& [name, value] : headers) {
        r.setHeader(name, value);
    }
    r.setHeader("Last-Modified", lastModified);
    r.setHeader("ETag", etag);
    r.setHeader("Accept-Ranges", "bytes");

    auto ifNoneMatch = request.header("if-none-match");
    bool notModified = false;
    // When If-None-Match is present it decides alone, and If-Modified-Since is not consulted even
    // if the tag differs. Searching for the tag as a substring also finds it in a list or behind a
    // W/ prefix.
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
        // If the client's validator no longer matches, the range is dropped and the whole file
        // sent, so it cannot join pieces of two different versions.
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
        // Caps the memory one reply takes; the -1 is there because last is inclusive.
        // Content-Range reports the shortened end, from which the client can ask for the rest.
        span.last = std::min(span.last, span.first + kRangeReplyLimit - 1);
        std::ifstream in(file, std::ios::binary);
        std::string body(static_cast<std::size_t>(span.last - span.first + 1), '\0');
        in.seekg(span.first);
        // read fails when fewer bytes are left than asked for, so a file that shrank since the
        // stat call falls through to the 200 reply.
        if (in && in.read(body.data(), static_cast<std::streamsize>(body.size()))) {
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
