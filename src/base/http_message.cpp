/*
 * Fills in ready-made responses for the handlers, which supply only the body, plus a status for
 * plain text.
 */
#include "base/http_message.h"

namespace zarvek {

Response jsonResponse(std::string body) {
    Response r;
    r.status = 200;
    r.setHeader("Content-Type", "application/json; charset=utf-8");
    r.setHeader("Cache-Control", "no-store");
    r.body = std::move(body);
    r.body.push_back('\n');
    return r;
}

Response textResponse(int status, std::string_view message) {
    Response r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    // Keeps a browser from guessing another type, such as HTML, for the message.
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.body = std::string(message) + "\n";
    return r;
}

}  // namespace zarvek
