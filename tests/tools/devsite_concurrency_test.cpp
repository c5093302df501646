/*
 * Checks the two ways the test site can hold back an answer. The main thread blocks inside the
 * client while a second thread waits until one request counts as stalled and then releases it, so
 * the release cannot come too early. The second thread is joined before the results are checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/http.h"
#include "devsite_fetch.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using devsite::Rule;

class DevSiteConcurrency : public ::testing::Test {
  protected:
    DevSiteConcurrency() : body(testing::patternBytes(1000)) { site.write("files/game.bin", body); }
    std::string body;
    testing::TestSite site;
    HttpClient client;
};

TEST_F(DevSiteConcurrency, StallSendsPartThenWaitsForRelease) {
    // The rule holds the answer after 300 of the 1000 bytes; the comparison with the whole body
    // shows that the other 700 followed the release.
    site.rule("/files/game.bin", Rule::stall(300));
    std::thread releaser([&] {
        ASSERT_TRUE(site.waitStalled(1));
        site.release();
    });
    auto f = testing::fetch(client, site.url("/files/game.bin"));
    releaser.join();
    ASSERT_TRUE(f.head) << f.head.error().text();
    EXPECT_TRUE(f.body == body);
}

TEST_F(DevSiteConcurrency, NoAnswerSaysNothingUntilReleased) {
    site.rule("/files/game.bin", Rule::noAnswer());
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        ASSERT_TRUE(site.waitStalled(1));
        // Set before the release: the other way round, the head could arrive while the flag was
        // still false.
        released = true;
        site.release();
    });
    // The answer's head reaches the client only after the release: nothing was said while the site held it.
    bool headAfterRelease = false;
    HttpRequest r;
    r.url = site.url("/files/game.bin");
    r.cancel = CancelToken::make().withTimeout(5s);
    std::string got;
    auto head = client.stream(
        r,
        [&](const HttpResponseHead&) -> Status {
            headAfterRelease = released.load();
            return {};
        },
        [&](std::string_view b) -> Status {
            got.append(b);
            return {};
        });
    releaser.join();
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_TRUE(headAfterRelease);
    EXPECT_TRUE(got == body);
}

}  // namespace
}  // namespace zarvek
