#include <gtest/gtest.h>

#include <string>

#include "app/builtin_defaults.h"
#include "app/startup.h"
#include "content/defaults.h"
#include "content/signed.h"
#include "expected_defaults.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

const std::filesystem::path kLauncher = ZARVEK_LAUNCHER_EXE;

std::size_t occurrences(std::string_view data, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t p = data.find(what); p != std::string_view::npos; p = data.find(what, p + 1)) {
        ++count;
    }
    return count;
}

TEST(BuiltinDefaults, TheBuiltExecutableHoldsExactlyOneBlock) {
    std::string file = testing::readAll(kLauncher);
    ASSERT_GT(file.size(), 4096u);
    auto offset = FindBlob(file);
    ASSERT_TRUE(offset) << offset.error().text();
    // The plain end marker exists only in the real block, so no constant can ever complete a second one.
    EXPECT_EQ(occurrences(file, ":ZARVEK-END>>"), 1u);
    EXPECT_GE(occurrences(file, kBlobStart), 1u);
}

TEST(BuiltinDefaults, TheBlockIsWhatMakeBlobWouldWrite) {
    std::string file = testing::readAll(kLauncher);
    auto offset = FindBlob(file);
    ASSERT_TRUE(offset);
    std::string block = file.substr(*offset, 4096);
    auto defaults = ParseBlob(block);
    ASSERT_TRUE(defaults) << defaults.error().text();
    // The build writes the block without the program; both must agree on every byte.
    EXPECT_EQ(*MakeBlob(*defaults), block);
    EXPECT_EQ(defaults->Version, kExpectedVersion);
    EXPECT_EQ(defaults->ConfigURLs, kExpectedConfigURLs);
    EXPECT_EQ(defaults->PubKey, kExpectedPubKey);
    EXPECT_EQ(defaults->Setup, kExpectedSetup);
    EXPECT_TRUE(ParsePublicKey(defaults->PubKey));
    // This test program links the same generated block and reads it in place.
    EXPECT_EQ(builtinDefaultsText(), block);
}

TEST(BuiltinDefaults, TheLauncherNamesTheRunModeItWouldTake) {
    auto defaults = ReadExeDefaults(testing::readAll(kLauncher));
    ASSERT_TRUE(defaults);
    const std::string prefix = "ZarvekLauncher " + defaults->Version + ": ";
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{}, defaults->Setup ? "setup" : "launcher"},
        {{"--setup"}, "setup"},
        {{"--uninstall", "--setup"}, "uninstall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = testing::runProgram(kLauncher, c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, prefix + c.want + "\n");
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace zarvek
