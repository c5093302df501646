#include <gtest/gtest.h>

#include <thread>

#include "content/engine.h"
#include "download_fixture.h"
#include "support/time_limit.h"

namespace zarvek {
namespace {

using testing::DownloadSite;
using testing::manifestOf;
using testing::Rule;

// However large the base of the waits, no wait exceeds the cap: with an hour as the base and a short cap,
// one server error and then success must finish within the test's time limit. Without the cap the wait
// after the first error alone would be two hours.
TEST(RetryWaits, AreBoundedAboveByTheCap) {
    struct Case {
        const char* name;
        Rule rule;
    };
    const Case cases[] = {
        {"one 503", Rule::answer(503).only(1)},
        {"a burst of five 500", Rule::answer(500).only(5)},
        {"a cut body", Rule::cut(100).only(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadSite s;
        const std::string content(5000, 'z');
        Manifest m = manifestOf({{"file.bin", content}});
        s.put("file.bin", content);
        s.rule("file.bin", c.rule);
        auto e = s.engine(m);
        e->Backoff = std::chrono::hours(1);
        e->MaxBackoff = std::chrono::milliseconds(10);
        auto done = e->Download(CancelToken::none(), m.Files);
        ASSERT_TRUE(done) << done.error().text();
        EXPECT_EQ(s.game.read("file.bin"), content);
        EXPECT_GE(s.retries(), 1);
    }
}

// The limit every engine test runs under: overrunning it ends the test's process with the test named.
TEST(TimeLimitDeathTest, EndsAnOverrunningTestWithItsName) {
    EXPECT_EXIT(
        {
            testing::TimeLimit limit(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::seconds(5));
        },
        ::testing::ExitedWithCode(3),
        // The sanitizer builds stretch every limit, this one too. GoogleTest's own simple regular expressions
        // on Windows have no bracket expressions.
        "EndsAnOverrunningTestWithItsName: still waiting after its time limit of .+ ms");
    testing::TimeLimit kept(std::chrono::milliseconds(20));  // disarmed in time: nothing happens
}

}  // namespace
}  // namespace zarvek
