#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "launcher/phase.h"
#include "launcher_fixture.h"
#include "support/stuck_file.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;
using testing::StuckFile;

TEST(PhaseLog, APhaseChangeWhoseLineWaitsForTheDiskDoesNotHoldUpTheStateDocument) {
    LauncherWorld w;
    std::filesystem::create_directories(w.dataDir());
    StuckFile log(w.dataDir() / "launcher.log");
    if (!log.reason().empty()) {
        GTEST_SKIP() << log.reason();
    }
    auto l = w.make();
    log.hold();
    std::thread change([&] { LauncherTestAccess::setPhase(*l, Phase::Install, "проверка журнала"); });
    const bool stateAnswered = testing::returnsBeforeUnblocked(
        [&] {
            while (l->Snapshot().Phase != phaseText(Phase::Install)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        [&] { log.release(); });
    change.join();
    EXPECT_TRUE(stateAnswered) << "the state document waited for the log file under the launcher's lock";
    // Once the lock was let go, the line reached the file all the same.
    const std::string line = fmt::format(" фаза {} → {}: проверка журнала\r\n", phaseWords(Phase::Boot),
                                         phaseWords(Phase::Install));
    EXPECT_NE(log.take().find(line), std::string::npos) << line;
}

TEST(PhaseLog, ANewLauncherVersionWhoseLineWaitsForTheDiskDoesNotHoldUpTheStateDocument) {
    LauncherWorld w;
    LauncherInfo info;
    info.Version = "9.9";
    info.URL = "files/ZarvekLauncher-new";
    info.Size = 3;
    info.Hash = sha256Hex("new");
    w.project.writeSigned("launcher/launcher.json", "launcher", json::encode(info));
    std::filesystem::create_directories(w.dataDir());
    StuckFile log(w.dataDir() / "launcher.log");
    if (!log.reason().empty()) {
        GTEST_SKIP() << log.reason();
    }
    auto l = w.make();
    log.hold();
    std::thread check([&] { LauncherTestAccess::checkLauncherUpdate(*l, w.project.configURL()); });
    const bool stateAnswered = testing::returnsBeforeUnblocked(
        [&] {
            for (Snapshot s = l->Snapshot(); !s.Update || s.Update->Version != "9.9"; s = l->Snapshot()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        [&] { log.release(); });
    check.join();
    EXPECT_TRUE(stateAnswered) << "the state document waited for the log file under the launcher's lock";
    EXPECT_NE(log.take().find(" доступна версия лаунчера 9.9\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zarvek
