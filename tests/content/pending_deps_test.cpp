// TEMPORARY stand-ins for implementations that are being written on other branches; removed when they are
// merged. Only what the engine's tests reach.

#include <fnmatch.h>

#include "base/http.h"
#include "base/text.h"
#include "content/limiter.h"
#include "content/manifest.h"

namespace zarvek {

// Returns the path with forward slashes and its letter case unchanged, or an error if it could
// leave the game folder or reach the state folder. For example, "mods\a.asi" becomes "mods/a.asi".
Result<std::string> CleanRel(std::string_view path) {
    std::string p(path);
    for (char& c : p) {
        if (c == '\\') {
            c = '/';
        }
    }
    // The empty test must come first, because front() and back() are undefined on an empty string.
    // The colon rules out drive prefixes such as "C:/x".
    if (p.empty() || p.front() == '/' || p.find(':') != std::string::npos ||
        p.find("//") != std::string::npos || p.back() == '/') {
        return fail("недопустимый путь");
    }
    // Lower case serves only the comparison, so ".ZARVEK/x" is refused too, as it names the same
    // folder on a case-insensitive file system.
    std::string lower = text::toLowerAscii(p);
    if (lower == ".zarvek" || text::startsWith(lower, ".zarvek/") || p == ".." ||
        text::startsWith(p, "../") || p.find("/../") != std::string::npos || text::endsWith(p, "/..")) {
        return fail("недопустимый путь");
    }
    return p;
}

std::string FileURL(std::string_view filesURL, std::string_view path) {
    std::string out(filesURL);
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += path;
    return out;
}

// Matching ignores ASCII case. A pattern ending in a slash covers everything below that folder,
// and the others are globs.
bool Manifest::Kept(std::string_view path) const {
    std::string lower = text::toLowerAscii(path);
    for (const std::string& k : Keep) {
        std::string pat = text::toLowerAscii(k);
        if (pat.empty()) {
            continue;
        }
        if (pat.back() == '/') {
            if (text::startsWith(lower, pat)) {
                return true;
            }
            continue;
        }
        if (fnmatch(pat.c_str(), lower.c_str(), FNM_PATHNAME) == 0) {
            return true;
        }
        auto slash = lower.rfind('/');
        // A pattern without a slash is also tried on the last path component, so "*.cs" keeps
        // "cleo/a.cs".
        if (pat.find('/') == std::string::npos && slash != std::string::npos &&
            fnmatch(pat.c_str(), lower.c_str() + slash + 1, FNM_PATHNAME) == 0) {
            return true;
        }
    }
    return false;
}

// Ignores the byte count and never delays; only cancellation can make it fail.
Status Limiter::Wait(const CancelToken& cancel, std::int64_t) {
    return cancel.check();
}

// The name must already be lower case. A missing header and an empty one both give an empty
// string.
std::string HttpResponseHead::header(std::string_view lowerName) const {
    auto it = headers.find(std::string(lowerName));
    return it == headers.end() ? std::string() : it->second;
}
struct HttpClient::Shared {};
HttpClient::HttpClient(HttpOptions options) : options_(options) {}
HttpClient::~HttpClient() = default;

}  // namespace zarvek

// ---- an in-process stand-in for the HTTP client and the misbehaving test site ----------------------------
#include "fake_site.h"

namespace zarvek::testing {

// Must point to a live site before any HttpClient::stream call, which dereferences it unchecked.
FakeSite* FakeSite::current = nullptr;

Result<HttpResponseHead> FakeSite::serve(const HttpRequest& req, const HttpClient::HeadHandler& onHead,
                                         const HttpClient::BodyHandler& onBody) {
    // The min keeps substr from throwing when the URL is shorter than base; the path is then
    // empty.
    std::string path = req.url.substr(std::min(req.url.size(), base.size()));
    Behaviour how;
    std::string content;
    {
        // Content and behaviour are copied out under the lock, so the body is sent after it is
        // released.
        std::lock_guard lock(mu);
        seen.push_back(Seen{path, req.rangeFrom, req.headers});
        auto it = files.find(path);
        if (it == files.end()) {
            HttpResponseHead head;
            head.status = 404;
            ZTRY(onHead(head));
            return head;
        }
        content = it->second;
        auto b = behaviours.find(path);
        if (b != behaviours.end()) {
            how = b->second;
            // With times at 2, the first request leaves 1 and the second erases the entry, yet
            // still uses its copy. A times of 0 never runs out.
            if (how.times > 0 && --b->second.times == 0) {
                behaviours.erase(b);
            }
        }
    }
    HttpResponseHead head;
    std::int64_t from = req.rangeFrom.value_or(0);
    if (how.status != 0) {
        head.status = how.status;
        ZTRY(onHead(head));
        return head;
    }
    std::string body;
    if (req.rangeFrom && !how.ignoreRange) {
        head.status = 206;
        // Only the header lies: for a request from 400 it claims to start at 0, while the body
        // still starts at 400.
        std::int64_t start = how.wrongContentRange ? 0 : from;
        head.headers["content-range"] =
            fmt::format("bytes {}-{}/{}", start, content.size() - 1, content.size());
        body = content.substr(static_cast<std::size_t>(std::min<std::int64_t>(from, content.size())));
    } else {
        head.status = 200;
        body = content;
    }
    // Added after the range header is made, so the body runs longer than the header promises.
    body += how.extra;
    ZTRY(onHead(head));
    // A negative cutAfter means no cut; 0 sends the head and no body.
    std::size_t limit = how.cutAfter >= 0 ? static_cast<std::size_t>(how.cutAfter) : body.size();
    limit = std::min(limit, body.size());
    for (std::size_t at = 0; at < limit;) {
        // A body of 40000 bytes goes out as 16384, 16384 and 7232, with a cancellation check
        // before each piece.
        std::size_t n = std::min<std::size_t>(16384, limit - at);
        ZTRY(req.cancel.check());
        ZTRY(onBody(std::string_view(body).substr(at, n)));
        at += n;
    }
    // Stalling comes after the allowed bytes are sent and ends only through cancellation, whose
    // error becomes the result.
    if (how.stall) {
        req.cancel.wait();
        return fail(*req.cancel.error());
    }
    if (how.cutAfter >= 0) {
        return fail("соединение разорвано сервером");
    }
    return head;
}

}  // namespace zarvek::testing

namespace zarvek {
Result<HttpResponseHead> HttpClient::stream(const HttpRequest& request, const HeadHandler& onHead,
                                            const BodyHandler& onBody) {
    return testing::FakeSite::current->serve(request, onHead, onBody);
}
}  // namespace zarvek
