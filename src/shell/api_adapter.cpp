/*
 * Translates between the loopback server's requests and the local request model. A request has to
 * pass the Host check, is then converted and given to the handler, and the answer goes out either
 * from memory or as a file from disk. The page-file handler answers from data built into the
 * program.
 */
#include "shell/api_adapter.h"

#include "base/file_io.h"
#include "base/text.h"
#include "frontend/embedded.h"

namespace zarvek {

Request toRequest(const LoopbackRequest& in) {
    Request out;
    out.method = in.method;
    // A path that percentDecode gives no value for goes on undecoded.
    out.path = percentDecode(in.path).value_or(in.path);
    out.query = in.query;
    for (const auto& [name, value] : in.headers) {
        out.headers.emplace(text::toLowerAscii(name), value);  // the first of a repeated header wins
    }
    return out;
}

Response embeddedPageFiles(const Request& request) {
    auto file = findEmbeddedFile(request.path);
    Response r;
    if (!file) {
        r.status = 404;
        r.setHeader("Content-Type", "text/plain; charset=utf-8");
        r.body = "404 page not found\n";
        return r;
    }
    r.setHeader("Content-Type", std::string(contentTypeFor(file->path)));
    r.setHeader("Cache-Control", "no-cache");
    r.body = std::string(file->data);
    return r;
}

LoopbackServer::Handler apiTransport(RequestHandler handler, std::function<std::uint16_t()> port) {
    return [handler = std::move(handler), port = std::move(port)](const LoopbackRequest& in,
                                                                  LoopbackResponse& out) {
        // Every send below fails only when the page has gone, and then there is no one left to tell.
        const std::string p = std::to_string(port());
        auto host = in.header("host");
        // The match is exact: with port 8080, "localhost:8080" passes, while "localhost" alone or
        // a missing header gets 403.
        if (!host || (*host != "127.0.0.1:" + p && *host != "localhost:" + p)) {
            (void)out.send(403, {{"Content-Type", "text/plain; charset=utf-8"}}, "forbidden\n");
            return;
        }
        Response r = handler(toRequest(in));
        HeaderFields headers(r.headers.begin(), r.headers.end());
        if (r.file) {
            // A folder, or a file gone since the handler named it, becomes a 404 whatever status
            // the handler set.
            auto info = fileInfo(*r.file, Links::Follow);
            if (!info || info->type != FileType::Regular) {
                (void)out.send(404, {{"Content-Type", "text/plain; charset=utf-8"}}, "404 page not found\n");
                return;
            }
            (void)out.sendFile(r.status, headers, *r.file, 0, info->size);
            return;
        }
        (void)out.send(r.status, headers, r.body);
    };
}

}  // namespace zarvek
