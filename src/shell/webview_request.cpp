/*
 * Moves a request from the page's https origin onto the shell's own root, so that schemeRequest
 * does the parsing, and flattens a Response into status, phrase, header text and body. Request
 * bodies are pulled in chunks through a callback under a size limit. The functions share no state
 * and report a refused address or an unreadable body as nullopt.
 */
#include "shell/webview_request.h"

#include <vector>

#include "base/text.h"
#include "net/http_syntax.h"

namespace zarvek {

namespace {

// The statuses the page's handlers answer with; any other gets the general phrase of its class.
std::string_view reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            break;
    }
    // For example 201 gives "OK" and 418 "Client Error"; a status below 200 or above 599 falls
    // through to "Server Error".
    if (status >= 200 && status < 300) {
        return "OK";
    }
    if (status >= 300 && status < 400) {
        return "Redirect";
    }
    if (status >= 400 && status < 500) {
        return "Client Error";
    }
    return "Server Error";
}

}  // namespace

bool isPageOrigin(std::string_view uri) {
    return uri.size() >= kWebViewPageRoot.size() &&
           text::toLowerAscii(uri.substr(0, kWebViewPageRoot.size())) == kWebViewPageRoot;
}

std::optional<Request> webViewRequest(std::string_view method, std::string_view uri,
                                      const HeaderList& headers, std::string body) {
    if (!isPageOrigin(uri)) {
        return std::nullopt;
    }
    // The same address below the shell's own root, so that both shells route one request model.
    std::string local(kPageRoot);
    local.append(uri.substr(kWebViewPageRoot.size()));
    return schemeRequest(method, local, headers, std::move(body));
}

std::optional<std::string> readBodyStream(const std::function<long(char* buffer, std::size_t size)>& read,
                                          std::size_t limit) {
    std::string body;
    std::vector<char> buffer(16384);
    for (;;) {
        const long n = read(buffer.data(), buffer.size());
        // The sign is tested first, because a negative count cast to size_t would become huge. A
        // body of exactly `limit` bytes passes; one byte more is refused before it is appended.
        if (n < 0 || static_cast<std::size_t>(n) > buffer.size() ||
            body.size() + static_cast<std::size_t>(n) > limit) {
            return std::nullopt;
        }
        if (n == 0) {
            return body;
        }
        body.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

WebViewResponse webViewResponse(Response response) {
    WebViewResponse out;
    out.status = response.status;
    out.reason = reasonPhrase(response.status);
    for (const auto& [name, value] : response.headers) {
        // The headers become one text block, where a line break inside a value would start another
        // header line.
        if (!http_syntax::isToken(name) || !http_syntax::isFieldValue(value)) {
            continue;
        }
        out.headers.append(name).append(": ").append(value).append("\r\n");
    }
    out.body = std::move(response.body);
    return out;
}

Response refusedResponse(int status, std::string_view text) {
    Response r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.body = text;
    return r;
}

}  // namespace zarvek
