#include <gtest/gtest.h>

#include "launcher/launcher_fixture.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::LauncherWorld;

constexpr std::string_view kConfigPath = "/launcher/config.json";
constexpr std::string_view kRetryLine = "следующая попытка связаться с сайтом через ";

// The refresh loop on a clock the test moves, over a site that is down until the test brings it back.
class LoopWorld {
  public:
    LoopWorld() {
        siteDown();
        l = w.make([&](Options& o) {
            o.clock = &clock;
            o.ClockPoll = 1ms;
        });
        l->Start();
    }
    ~LoopWorld() { l->Stop(); }

    void siteDown() { w.project.site().rule(std::string(kConfigPath), devsite::Rule::answer(503)); }
    void siteUp() { w.project.site().clearRules(); }

    std::size_t attempts() { return w.project.site().requestCount(kConfigPath); }
    // The short waits the loop has announced, in seconds, oldest first.
    std::vector<int> retryWaits() const {
        std::vector<int> out;
        for (const std::string& line : l->Log().Tail().value_or(std::vector<std::string>{})) {
            if (auto at = line.find(kRetryLine); at != std::string::npos) {
                out.push_back(std::stoi(line.substr(at + kRetryLine.size())));
            }
        }
        return out;
    }

    // Waits (bounded) until `done` holds; whether it does.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 7500 && !done(); ++i) {
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }
    // Waits until the loop has announced `count` short waits in all.
    bool waitAnnounced(std::size_t count) {
        return eventually([&] { return retryWaits().size() >= count; });
    }
    bool waitAttempts(std::size_t count) {
        return eventually([&] { return attempts() >= count; });
    }

    LauncherWorld w;
    ManualClock clock;
    std::unique_ptr<Launcher> l;
};

TEST(RefreshLoop, AfterAFailedRefreshItTriesAgainAfterGrowingShortWaitsThenAtItsPeriod) {
    LoopWorld t;
    ASSERT_TRUE(t.waitAttempts(1));
    const std::vector<int> waits = {5, 15, 30, 60};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE(waits[i]);
        ASSERT_TRUE(t.waitAnnounced(i + 1));
        EXPECT_EQ(t.retryWaits()[i], waits[i]);
        EXPECT_EQ(t.attempts(), i + 1);
        t.clock.advance(std::chrono::seconds(waits[i]));
        ASSERT_TRUE(t.waitAttempts(i + 2));
    }
    // The short waits are spent: the next attempt comes at the normal period, without a fifth short wait.
    t.clock.advance(300s);
    ASSERT_TRUE(t.waitAttempts(6));
    EXPECT_EQ(t.retryWaits(), waits);
}

TEST(RefreshLoop, ASuccessfulRefreshEndsTheShortWaits) {
    LoopWorld t;
    ASSERT_TRUE(t.waitAttempts(1));
    ASSERT_TRUE(t.waitAnnounced(1));
    t.clock.advance(5s);
    ASSERT_TRUE(t.waitAttempts(2));
    ASSERT_TRUE(t.waitAnnounced(2));
    // The site is back before the second short wait has passed: that attempt succeeds.
    t.siteUp();
    t.clock.advance(15s);
    ASSERT_TRUE(t.waitAttempts(3));
    testing::waitFor(*t.l, [](const Snapshot& s) { return s.Online; });
    // From now on the period: the next attempt comes 300 s after the last one, with no short wait between.
    t.clock.advance(300s);
    ASSERT_TRUE(t.waitAttempts(4));
    EXPECT_EQ(t.retryWaits(), (std::vector<int>{5, 15}));
    // A new failure starts the short waits from the first one again.
    t.siteDown();
    t.clock.advance(300s);
    ASSERT_TRUE(t.waitAttempts(5));
    ASSERT_TRUE(t.waitAnnounced(3));
    EXPECT_EQ(t.retryWaits(), (std::vector<int>{5, 15, 5}));
    t.clock.advance(5s);
    ASSERT_TRUE(t.waitAttempts(6));
}

}  // namespace
}  // namespace zarvek
