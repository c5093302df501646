#pragma once
// Serves a handler of the local request model over the loopback HTTP server, for the tools and tests that
// reach the launcher's page and API with a browser.

#include <cstdint>
#include <functional>

#include "base/http_message.h"
#include "net/loopback_server.h"

namespace zarvek {

using RequestHandler = std::function<Response(const Request&)>;

// The loopback transport of `handler`. Only requests whose Host is 127.0.0.1:PORT or localhost:PORT are
// answered (403 otherwise), so a web page elsewhere cannot reach the API by rebinding a name to us.
LoopbackServer::Handler apiTransport(RequestHandler handler, std::function<std::uint16_t()> port);

// The request model of a loopback request: the path decoded, header names in lower case.
Request toRequest(const LoopbackRequest& in);

// The built-in page files; 404 "404 page not found" for any other path.
Response embeddedPageFiles(const Request& request);

}  // namespace zarvek
