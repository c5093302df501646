/*
 * Checks how the test site holds back an answer and lets it go on demand. A client fetches on the
 * test's thread while a second thread waits until the site reports one stalled request and then
 * releases it. The fetch blocks until then, so the release has to come from another thread. Both
 * tests end by comparing the whole body with the file the fixture wrote.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/http.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using devsite::Rule;
using testing::patternBytes;
using testing::TestSite;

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
    // Bounds the whole exchange: if the release never comes, the fetch ends with an error instead
    // of hanging the test.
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

class DevSiteConcurrency : public ::testing::Test {
  protected:
    DevSiteConcurrency() : body(patternBytes(1000)) { site.write("files/game.bin", body); }
    std::string body;
    TestSite site;
    HttpClient client;
};

TEST_F(DevSiteConcurrency, StallSendsPartThenWaitsForRelease) {
    site.rule("/files/game.bin", Rule::stall(300));
    std::thread releaser([&] {
        // A failed assertion returns from this lambda only, skipping the release; the fetch then
        // runs into its own timeout and the join still succeeds.
        ASSERT_TRUE(site.waitStalled(1));
        site.release();
    });
    auto f = fetch(client, site.url("/files/game.bin"));
    releaser.join();
    ASSERT_TRUE(f.head) << f.head.error().text();
    EXPECT_TRUE(f.body == body);
}

TEST_F(DevSiteConcurrency, NoAnswerSaysNothingUntilReleased) {
    site.rule("/files/game.bin", Rule::noAnswer());
    std::thread releaser([&] {
        ASSERT_TRUE(site.waitStalled(1));
        // Leaves the request unanswered for a moment after it was seen, so that the release
        // happens during a real wait.
        std::this_thread::sleep_for(50ms);
        site.release();
    });
    auto f = fetch(client, site.url("/files/game.bin"));
    releaser.join();
    ASSERT_TRUE(f.head) << f.head.error().text();
    EXPECT_TRUE(f.body == body);
}

}  // namespace
}  // namespace zarvek
