#pragma once
// One GET through the real client, with its head and body kept, for the test website's tests.

#include <optional>
#include <string>

#include "base/http.h"
#include "net/loopback_server.h"

namespace zarvek::testing {

using namespace std::chrono_literals;

struct Fetch {
    Result<HttpResponseHead> head = fail("not run");
    HttpResponseHead seen;
    std::string body;
};

Fetch fetch(HttpClient& client, const std::string& url, std::optional<std::int64_t> from = std::nullopt,
            HeaderFields headers = {}) {
    HttpRequest r;
    r.url = url;
    r.rangeFrom = from;
    r.headers = std::move(headers);
    r.cancel = CancelToken::make().withTimeout(5s);
    Fetch f;
    f.head = client.stream(
        r,
        [&](const HttpResponseHead& h) -> Status {
            f.seen = h;
            return {};
        },
        [&](std::string_view b) -> Status {
            f.body.append(b);
            return {};
        });
    return f;
}

}  // namespace zarvek::testing
