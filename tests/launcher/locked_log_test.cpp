/*
 * Checks that a slow disk cannot freeze the launcher's state document. For each case the log file
 * is blocked, a second thread makes a change that logs a line, and the test thread polls Snapshot
 * until the change shows. Only then should the block need lifting; afterwards the line must be
 * found in the file. The order is essential: the launcher is made before the block starts, and the
 * changing thread is joined before the log is read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "launcher/phase.h"
#include "launcher_fixture.h"
#include "support/stuck_file.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;
using testing::StuckFile;

// Each row changes the launcher under its lock in a way that logs a line, while the log file holds every
// writer up: the state document must show the change all the same, and the line reach the file after.
TEST(LockedLog, ALineLoggedUnderTheLauncherLockDoesNotHoldUpTheStateDocumentWhileTheDiskWaits) {
    // prepare readies the site before the launcher exists, change runs on the second thread, shown
    // recognises the result in the state document, and line is the text expected in the log.
    struct Case {
        const char* what;
        std::function<void(LauncherWorld&)> prepare;
        std::function<void(Launcher&, LauncherWorld&)> change;
        std::function<bool(const Snapshot&)> shown;
        std::string line;
    };
    const Case cases[] = {
        {"a phase change", [](LauncherWorld&) {},
         [](Launcher& l, LauncherWorld&) {
             LauncherTestAccess::setPhase(l, Phase::Install, "проверка журнала");
         },
         [](const Snapshot& s) { return s.Phase == phaseText(Phase::Install); },
         fmt::format(" фаза {} → {}: проверка журнала\r\n", phaseWords(Phase::Boot),
                     phaseWords(Phase::Install))},
        {"a newer launcher on offer",
         [](LauncherWorld& w) {
             LauncherInfo info;
             info.Version = "9.9";
             info.URL = "files/ZarvekLauncher-new";
             // Size and hash agree with the three bytes "new". Only the offer is published, which
             // is enough because the test never downloads the file.
             info.Size = 3;
             info.Hash = sha256Hex("new");
             w.project.writeSigned("launcher/launcher.json", "launcher", json::encode(info));
         },
         [](Launcher& l, LauncherWorld& w) {
             LauncherTestAccess::checkLauncherUpdate(l, w.project.configURL());
         },
         [](const Snapshot& s) { return s.Update && s.Update->Version == "9.9"; },
         " доступна версия лаунчера 9.9\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherWorld w;
        c.prepare(w);
        // The data folder must exist before the log file inside it can be taken over, and the
        // launcher has not been made yet.
        std::filesystem::create_directories(w.dataDir());
        StuckFile log(w.dataDir() / "launcher.log");
        if (!log.reason().empty()) {
            GTEST_SKIP() << log.reason();
        }
        auto l = w.make();
        log.hold();
        // Needs its own thread: the change may stay blocked on the log until the release, and this
        // thread has to keep polling meanwhile.
        std::thread change([&] { c.change(*l, w); });
        const bool stateAnswered = testing::returnsBeforeUnblocked(
            [&] {
                // The loop has no limit of its own. If Snapshot waits for the lock that the
                // blocked change holds, it cannot end before the release, and that is the failure
                // being looked for.
                while (!c.shown(l->Snapshot())) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            [&] { log.release(); });
        // Once joined, the change has been made and its line handed over, so the log can be
        // searched for it.
        change.join();
        EXPECT_TRUE(stateAnswered) << "the state document waited for the log file under the launcher's lock";
        EXPECT_NE(log.take().find(c.line), std::string::npos) << c.line;
    }
}

}  // namespace
}  // namespace zarvek
