#pragma once
// The page's requests as a web view delivers them through the shell's own URI scheme, turned into the
// local request model, and the shell's routing between the built-in page files and the handler. Portable:
// every web view shell (WebKitGTK here, WebView2 later) feeds its requests through it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http_message.h"
#include "frontend/embedded.h"

namespace zarvek {

// The page is loaded from zarvek://app/ so that it has an origin of its own and no port is ever opened.
inline constexpr std::string_view kPageScheme = "zarvek";
inline constexpr std::string_view kPageRoot = "zarvek://app/";

// Finds the page file at an URL path ("/" is the index page); nullopt when there is none.
using PageFiles = std::function<std::optional<EmbeddedFile>(std::string_view path)>;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The request model of a request for `uri`: path decoded, query decoded, header names in lower case (the
// first of a repeated header wins). Nullopt for an address outside kPageRoot or with a malformed path.
std::optional<Request> schemeRequest(std::string_view method, std::string_view uri, const HeaderList& headers,
                                     std::string body);

// A GET of an existing page file is answered by the shell itself, with `extraHeaders` (the page's security
// policy) beside its type; nullopt sends the request to the handler.
std::optional<Response> pageFileResponse(const Request& request, const PageFiles& files,
                                         const HeaderList& extraHeaders);

// The largest body the shell reads from a request or a response file; more is refused.
inline constexpr std::size_t kMaxSchemeBody = 64u << 20;

// A response whose body is a file gets the file's bytes as its body, or a 404 when it cannot be read.
void loadResponseFile(Response& response);

}  // namespace zarvek
