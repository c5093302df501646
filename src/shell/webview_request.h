#pragma once
// The page's requests as WebView2 hands them over (its address, method, headers and body bytes), turned
// into the local request model, and a response turned into the parts WebView2 builds its response from.
// Portable: the Windows shell feeds its requests through it and the tests run it everywhere.
//
// WebView2 serves a page only from an http or https origin (a scheme of our own needs a registration the
// older runtimes lack), so the page lives at an https origin under the reserved .example domain, which
// never resolves; the shell intercepts every request to it and nothing of it reaches a network.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_message.h"
#include "shell/scheme_request.h"

namespace zarvek {

inline constexpr std::string_view kWebViewPageRoot = "https://app.zarvek.example/";
// The request filter that sends every request of the page's origin to the shell.
inline constexpr std::string_view kWebViewRequestFilter = "https://app.zarvek.example/*";

// Whether `uri` belongs to the page's own origin (scheme and host compared without regard to letter case,
// no port, no user part). Everything else is refused by the shell.
bool isPageOrigin(std::string_view uri);

// The request model of a request for `uri` of the page's origin, as `schemeRequest` makes it; nullopt for
// an address of another origin or with a malformed path.
std::optional<Request> webViewRequest(std::string_view method, std::string_view uri,
                                      const HeaderList& headers, std::string body);

// Reads a request body through `read` (which fills the buffer and returns the bytes read, 0 at the end and a
// negative number on failure), up to `limit` bytes; nullopt when it is longer or cannot be read.
std::optional<std::string> readBodyStream(const std::function<long(char* buffer, std::size_t size)>& read,
                                          std::size_t limit = kMaxSchemeBody);

// A response in the parts WebView2 takes: status, reason phrase, the headers as "Name: value" lines each
// ended by CR LF, and the body bytes. Header lines that would break the header text (a name that is no
// token, a line break in a value) are left out.
struct WebViewResponse {
    int status = 200;
    std::string reason;
    std::string headers;
    std::string body;
};
WebViewResponse webViewResponse(Response response);

// The answer to a request the shell refuses or cannot read.
Response refusedResponse(int status, std::string_view text);

}  // namespace zarvek
