// The game's start in the Windows build: the program starts itself, from a Cyrillic game folder, and the
// nickname goes into the registry. (Elsewhere a Windows program runs through Wine; game_session_test
// covers that with the fake wine.)

#include <gtest/gtest.h>

#include <algorithm>

#include "base/path_text.h"
#include "game/game_fixture.h"
#include "game/game_session.h"
#include "platform/registry.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::FakeGameFolder;

// The text of a path with the system's own separators, as Windows hands a folder back.
[[maybe_unused]] std::string systemForm(const std::filesystem::path& path) {
    return pathToUtf8(std::filesystem::path(path).make_preferred());
}

TEST(GameStart, InTheWindowsBuildTheGameStartsItselfAndTheNicknameGoesToTheRegistry) {
#ifndef _WIN32
    GTEST_SKIP() << "a Windows program starts itself and writes the real registry only in the Windows build";
#else
    FakeGameFolder f("Игры/ZARVEK PROJECT");
    f.windowsProgram("samp.exe");
    f.windowsProgram("gta_sa.exe");
    // A key of the test's own below HKEY_CURRENT_USER, so that the user's SA-MP nickname stays as it is.
    const std::string testKey = "Software\\ZarvekLauncherTests";
    const std::string ownKey = pathToUtf8(f.dir().path().filename());
    const Registry registry(pathFromUtf8(testKey + "\\" + ownKey));

    testing::TempDir logDir;
    Logger log(logDir.path());
    ManualClock clock;
    CancelToken stop = CancelToken::make();
    std::vector<GameEvent> events;
    GameSession session(
        log, clock, 10ms, stop,
        GameSession::Hooks{[&](const GameEvent& e) { events.push_back(e); }, [](std::function<void()>) {}});
    session.setRegistry(registry);

    PlayRequest r;
    r.state = PlayRequest::State::Ready;
    Launch launch;
    launch.Exe = "samp.exe";
    launch.Args = {"-h", "{ip}", "-p", "{port}", "-n", "{nick}", "-d", "{dir}"};
    launch.Nick = "registry";
    launch.Process = "samp.exe";
    r.launch = launch;
    r.gameDir = pathToUtf8(f.game());
    r.nick = "Ivan_Petrov";
    ServerEntry server;
    server.Host = "127.0.0.1";
    server.Port = 7777;
    r.server = server;
    ASSERT_TRUE(session.play(r));

    const std::vector<std::string> recorded = f.recorded();
    const std::vector<std::string> expected = {
        "cwd=" + systemForm(f.game()),
        "argv0=" + systemForm(f.game() / "samp.exe"),
        "arg=-h",
        "arg=127.0.0.1",
        "arg=-p",
        "arg=7777",
        "arg=-n",
        "arg=Ivan_Petrov",
        "arg=-d",
        "arg=" + r.gameDir,
    };
    EXPECT_EQ(recorded, expected);
    EXPECT_TRUE(events.empty());

    auto key = registry.open("Software\\SAMP");
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(key->text("PlayerName"), "Ivan_Petrov");
    EXPECT_EQ(key->text("gta_sa_exe"), systemForm(f.game() / "gta_sa.exe"));
    EXPECT_TRUE(Registry(pathFromUtf8(testKey)).remove(ownKey).value());
#endif
}

}  // namespace
}  // namespace zarvek
