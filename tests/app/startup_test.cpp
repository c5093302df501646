/*
 * Checks how the command-line arguments and the setup flag in the defaults choose a run mode, and
 * how a defaults block turns into startup data or an error. The first test hands chooseRunMode a
 * Defaults value directly; the second packs one with MakeBlob and reads it back through
 * readStartup.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "app/startup.h"

namespace zarvek {
namespace {

// afterUpdate comes last with a default, so rows name it only when they expect true, which happens
// only together with Launcher mode.
struct ModeCase {
    std::vector<std::string_view> args;
    bool setupFlag;
    RunMode want;
    bool afterUpdate = false;
};

TEST(ChooseRunMode, Cases) {
    // The rows fix a precedence that ignores argument order: uninstall beats setup, and setup,
    // from an argument or from the flag, beats the after-update mark. So "--after-update" with the
    // flag set gives Setup and leaves afterUpdate false.
    const std::vector<ModeCase> cases = {
        {{}, false, RunMode::Launcher},
        {{}, true, RunMode::Setup},
        {{"--setup"}, false, RunMode::Setup},
        {{"--uninstall"}, false, RunMode::Uninstall},
        {{"--uninstall", "--setup"}, false, RunMode::Uninstall},
        {{"--after-update", "--uninstall"}, false, RunMode::Uninstall},
        {{"--uninstall"}, true, RunMode::Uninstall},
        {{"--after-update"}, true, RunMode::Setup},
        {{"--after-update"}, false, RunMode::Launcher, true},
        {{"x", "--after-update", "y"}, false, RunMode::Launcher, true},
        {{"--setup", "--after-update"}, false, RunMode::Setup},
        {{"--setup", "--uninstall", "--after-update"}, true, RunMode::Uninstall},
        // Only whole arguments in the exact letter case are flags.
        {{"--Uninstall", "--setup=1", "-setup", "--uninstall=yes"}, false, RunMode::Launcher},
        {{"--SETUP", "--after-update=1", "after-update", "--after-update "}, false, RunMode::Launcher},
        {{"--uninstall=", "--setup="}, true, RunMode::Setup},
        {{"", "--", "-"}, false, RunMode::Launcher},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + (c.setupFlag ? " with setup" : ""));
        Defaults d;
        d.Setup = c.setupFlag;
        RunChoice got = chooseRunMode(d, c.args);
        EXPECT_EQ(got.mode, c.want);
        EXPECT_EQ(got.afterUpdate, c.afterUpdate);
    }
}

TEST(ReadStartup, NeedsABlockThatParsesAndAKeyThatDecodes) {
    Defaults d{"1.1",
               {"http://example.org/launcher/config.json"},
               "emFydmVrIHBsYWNlaG9sZGVyIGtleTogbm90IHNldCE=",
               false};
    auto good = readStartup(*MakeBlob(d));
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_EQ(good->defaults, d);
    EXPECT_EQ(std::string(good->publicKey.begin(), good->publicKey.end()),
              "zarvek placeholder key: not set!");

    // The key text is 44 base64 characters for 32 bytes. Cutting it to 43 drops the closing "=",
    // so the block still parses and the error must come from decoding the key.
    d.PubKey = d.PubKey.substr(0, 43);
    auto badKey = readStartup(*MakeBlob(d));
    ASSERT_FALSE(badKey);
    EXPECT_EQ(badKey.error().text(), "открытый ключ повреждён");

    EXPECT_FALSE(readStartup("not a block"));
}

}  // namespace
}  // namespace zarvek
