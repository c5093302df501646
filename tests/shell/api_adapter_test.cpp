/*
 * Sends hand-written HTTP requests over a real loopback connection to a server whose transport
 * guards the API by the Host header. Each case differs only in that header, and the status, the
 * body and a count of handler calls are checked together. The count tells a request stopped before
 * the handler from one that was handled and then answered with an error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "shell/api_adapter.h"
#include "support/raw_http.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawResponse;

// Only a request addressed to the server's own loopback origin reaches the API: a web page elsewhere
// that rebinds its name to 127.0.0.1 sends its own name (and a request without a Host names nobody).
TEST(ApiTransport, AnswersOnlyRequestsWhoseHostIsItsOwnLoopbackOrigin) {
    std::atomic<int> handled{0};
    LoopbackServerOptions options;
    (void)relaxSameUserRuleWhereItCannotWork(options);
    // The transport is built before the server it belongs to, so it gets the port as a callback to
    // ask later, not as a number.
    LoopbackServer server(apiTransport(
                              [&](const Request&) {
                                  ++handled;
                                  return textResponse(200, "ok");
                              },
                              [&server] { return server.port(); }),
                          options);
    ASSERT_TRUE(server.start());
    const std::string port = std::to_string(server.port());
    // A valid port that differs from the server's: 8080 gives 8081, while 65535 wraps to 1 because
    // 65536 is no port.
    const std::string otherPort = std::to_string(server.port() == 65535 ? 1 : server.port() + 1);
    struct Case {
        std::string name;
        std::optional<std::string> host;  // unset: no Host header at all
        int status;
    };
    const std::vector<Case> cases = {
        {"no Host", std::nullopt, 403},
        {"empty Host", "", 403},
        {"loopback without the port", "127.0.0.1", 403},
        {"another port", "127.0.0.1:" + otherPort, 403},
        {"localhost on another port", "localhost:" + otherPort, 403},
        {"another host name on our port", "zarvek.example:" + port, 403},
        {"another loopback address", "127.0.0.2:" + port, 403},
        {"the loopback address", "127.0.0.1:" + port, 200},
        {"localhost", "localhost:" + port, 200},
    };
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server.port());
        // An unset host leaves the header line out, while an empty one still sends "Host: " with
        // no value, so the two are separate cases.
        conn.send("GET /api/state HTTP/1.1\r\n" + (c.host ? "Host: " + *c.host + "\r\n" : std::string()) +
                  "Connection: close\r\n\r\n");
        RawResponse r = conn.read(false, 10s);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.status == 403 ? "forbidden\n" : "ok\n");
        served += c.status == 200 ? 1 : 0;
        // The total is compared after each case, so a refused request that still ran the handler
        // fails under its own name.
        EXPECT_EQ(handled.load(), served) << "the API is reached only by the requests it answers";
    }
}

}  // namespace
}  // namespace zarvek
