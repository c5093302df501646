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

// Where the executable runs without a display: the text each mode ends with tells the modes apart.
std::vector<std::string> headless(const testing::TempDir& dir) {
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "tmp");
    return {"DISPLAY", "WAYLAND_DISPLAY", "HOME=" + (dir / "home").string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
            "TMPDIR=" + (dir / "tmp").string(),
            // Windows takes its temporary folder from these.
            "TMP=" + (dir / "tmp").string(), "TEMP=" + (dir / "tmp").string()};
}

constexpr std::string_view kNoLauncherWindow = "Не удалось открыть окно лаунчера.\n\n";
// The installer's window, which needs a display too; its log says why.
constexpr std::string_view kNoInstaller = "Не удалось открыть окно.\n\n";

TEST(BuiltinDefaults, TheLauncherTakesTheRunModeOfItsBlockAndItsFlags) {
    auto defaults = ReadExeDefaults(testing::readAll(kLauncher));
    ASSERT_TRUE(defaults);
    struct Case {
        std::vector<std::string> args;
        std::string_view want;
    };
    const std::vector<Case> cases = {
        {{}, defaults->Setup ? kNoInstaller : kNoLauncherWindow},
        {{"--setup"}, kNoInstaller},
        {{"--uninstall", "--setup"}, kNoInstaller},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        testing::TempDir dir;
        auto r = testing::runProgram(kLauncher, c.args, headless(dir));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.starts_with(c.want)) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.want == kNoInstaller) {
#ifdef _WIN32
            const auto log = dir / "tmp/ZarvekSetup.log";
#else
            // The user's runtime folder, which other users cannot enter, where the session has one.
            const auto log = dir / "run/ZarvekSetup.log";
#endif
            EXPECT_NE(testing::readAll(log).find(" окно не запустилось: "), std::string::npos);
        }
    }
}

TEST(BuiltinDefaults, LauncherModeWithoutADisplayLogsWhyAndEndsWithTheWindowMessage) {
#ifdef _WIN32
    GTEST_SKIP() << "no display is a Linux cause; the Windows build's missing window is win32/entry_test's";
#endif
    testing::TempDir dir;
    const auto exe = dir / "ZarvekLauncher";
    std::string bytes = testing::readAll(kLauncher);
    auto offset = FindBlob(bytes);
    ASSERT_TRUE(offset);
    auto defaults = ParseBlob(std::string_view(bytes).substr(*offset, 4096));
    ASSERT_TRUE(defaults);
    defaults->Setup = false;
    bytes.replace(*offset, 4096, *MakeBlob(*defaults));
    dir.write("ZarvekLauncher", bytes);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);

    auto r = testing::runProgram(exe, {"--after-update"}, headless(dir));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string(kNoLauncherWindow) +
                         "нет дисплея: переменные DISPLAY и WAYLAND_DISPLAY не заданы\n");
    // The log line comes first, with the shell's own cause.
    auto log = testing::readAll(dir / "config/ZarvekLauncher/launcher.log");
    EXPECT_NE(log.find("окно не запустилось: нет дисплея"), std::string::npos) << log;
}

TEST(BuiltinDefaults, ADamagedBlockIsRefusedInEveryMode) {
    testing::TempDir dir;
    const auto exe = dir / "ZarvekLauncher";
    std::string bytes = testing::readAll(kLauncher);
    auto offset = FindBlob(bytes);
    ASSERT_TRUE(offset);
    // One byte of the block's JSON changed: it no longer parses, whatever the flags say.
    auto brace = bytes.find('{', *offset);
    ASSERT_LT(brace, *offset + 4096);
    bytes[brace] = '[';
    dir.write("ZarvekLauncher", bytes);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--uninstall"}, {"--setup"}, {"--after-update"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto r = testing::runProgram(exe, args, headless(dir));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Файл лаунчера повреждён. Скачайте его заново с сайта проекта.\n");
    }
}

}  // namespace
}  // namespace zarvek
