/*
 * Turns a web view's raw request into the local request model, answers page files from the
 * supplied lookup and pulls file-backed bodies into memory. The path decoded by the first step is
 * the one the page lookup receives. Both steps report "not mine" as nullopt, while a response file
 * that can't be read becomes a complete 404.
 */
#include "shell/scheme_request.h"

#include "base/file.h"
#include "base/text.h"
#include "net/request_reader.h"

namespace zarvek {

std::optional<Request> schemeRequest(std::string_view method, std::string_view uri, const HeaderList& headers,
                                     std::string body) {
    if (!uri.starts_with(kPageRoot)) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(kPageRoot.size() - 1);  // keeps the leading "/"
    // The fragment goes first, so a "?" behind "#" can't start a query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    std::string_view rawQuery;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        rawQuery = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    // Decoding follows the split: an encoded "?" stays part of the path. An encoded NUL is
    // refused.
    auto path = percentDecode(rest);
    if (!path || path->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    Request r;
    r.method = method.empty() ? "GET" : std::string(method);
    r.path = std::move(*path);
    r.query = parseQuery(rawQuery);
    for (const auto& [name, value] : headers) {
        r.headers.emplace(text::toLowerAscii(name), value);
    }
    r.body = std::move(body);
    return r;
}

std::optional<Response> pageFileResponse(const Request& request, const PageFiles& files,
                                         const HeaderList& extraHeaders) {
    if (request.method != "GET" || !files) {
        return std::nullopt;
    }
    auto file = files(request.path);
    if (!file) {
        return std::nullopt;
    }
    Response r;
    r.setHeader("Content-Type", std::string(contentTypeFor(file->path)));
    r.setHeader("Cache-Control", "no-cache");
    for (const auto& [name, value] : extraHeaders) {
        r.setHeader(name, value);
    }
    r.body = std::string(file->data);
    return r;
}

void loadResponseFile(Response& response) {
    if (!response.file) {
        return;
    }
    auto data = readFile(*response.file, kMaxSchemeBody);
    // Cleared on both outcomes, so body and file are never both set.
    response.file.reset();
    if (!data) {
        response = Response{};
        response.status = 404;
        response.setHeader("Content-Type", "text/plain; charset=utf-8");
        response.body = "404 page not found\n";
        return;
    }
    response.body = std::move(*data);
}

}  // namespace zarvek
