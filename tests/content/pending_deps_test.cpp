// TEMPORARY stand-ins for implementations that are being written on other branches; removed when they are
// merged. Only what the engine's tests reach.

#include <fnmatch.h>

#include "base/http.h"
#include "base/text.h"
#include "content/limiter.h"
#include "content/manifest.h"

namespace zarvek {

Result<std::string> CleanRel(std::string_view path) {
    std::string p(path);
    for (char& c : p) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (p.empty() || p.front() == '/' || p.find(':') != std::string::npos ||
        p.find("//") != std::string::npos || p.back() == '/') {
        return fail("недопустимый путь");
    }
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
        if (pat.find('/') == std::string::npos && slash != std::string::npos &&
            fnmatch(pat.c_str(), lower.c_str() + slash + 1, FNM_PATHNAME) == 0) {
            return true;
        }
    }
    return false;
}

Status Limiter::Wait(const CancelToken& cancel, std::int64_t) {
    return cancel.check();
}

std::string HttpResponseHead::header(std::string_view lowerName) const {
    auto it = headers.find(std::string(lowerName));
    return it == headers.end() ? std::string() : it->second;
}
struct HttpClient::Shared {};
HttpClient::HttpClient(HttpOptions options) : options_(options) {}
HttpClient::~HttpClient() = default;
Result<HttpResponseHead> HttpClient::stream(const HttpRequest&, const HeadHandler&, const BodyHandler&) {
    return fail("нет клиента");
}

}  // namespace zarvek
