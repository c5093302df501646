// The loopback server's request reader over a real socket pair: whatever a peer sends ends in requests,
// a refusal or a closed connection, and every request it lets through keeps the framing rules.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "net/request_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    int fds[2];
    if (size > 60000 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    // The whole input, then the end: the reader never has to wait for more.
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);

    RequestLimits limits;
    limits.maxHeaderBytes = 2048;
    limits.maxBodyBytes = 512;
    CancelToken stop = CancelToken::make();
    auto server = net::StreamSocket::adopt(fds[1]);
    if (!server) {
        return 0;
    }
    RequestReader reader(*server, limits, stop);
    for (int i = 0; i < 64; ++i) {
        RequestOutcome outcome = reader.next();
        const auto* request = std::get_if<LoopbackRequest>(&outcome);
        if (request == nullptr) {
            break;
        }
        int hosts = 0;
        for (const auto& [name, value] : request->headers) {
            hosts += text::equalFoldAscii(name, "host") ? 1 : 0;
            if (text::equalFoldAscii(name, "transfer-encoding")) {
                std::abort();
            }
        }
        if (hosts > 1 || request->method.empty() || request->target.empty() ||
            (request->version != "HTTP/1.1" && request->version != "HTTP/1.0") ||
            request->body.size() > limits.maxBodyBytes || !request->target.starts_with(request->path)) {
            std::abort();
        }
    }
    return 0;
}
