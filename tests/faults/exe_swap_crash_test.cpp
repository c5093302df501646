// The installer and the self-update put a new launcher in place through one swap. The shortcuts and the
// registration name the executable, so a cut at any moment of the placement, followed by the loss of every
// write not yet flushed, must leave under that name a program that starts: the previous build or the new
// one, never nothing and never a part of one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <map>

#include "base/file.h"
#include "power_cut.h"
#include "support/executable.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view kOldBuild = "#!/bin/sh\necho old\n";
constexpr std::string_view kNewBuild = "#!/bin/sh\necho new\n";

struct Placement {
    std::string name;
    std::string mode;  // the crash child's: "place" (the installer) or "swap" (the self-update)
    bool previous;     // a launcher is installed already
};

// The folder as the placement finds it; the arguments of the crash child.
std::vector<std::string> stage(const Placement& p, const TempDir& work, const fs::path& exe) {
    fs::remove_all(exe.parent_path());
    fs::create_directories(exe.parent_path());
    if (p.previous) {
        writeFileAtomic(exe, kOldBuild).value();
        testing::makeExecutable(exe);
    }
    if (p.mode == "swap") {
        // The self-update has downloaded and flushed the new build beside the executable.
        writeFileAtomic(fs::path(exe.string() + ".new"), kNewBuild, {.mode = 0755}).value();
        return {"swap", exe.string()};
    }
    const fs::path payload = work / "payload";
    writeFileAtomic(payload, kNewBuild).value();
    return {"place", exe.string(), payload.string()};
}

// What a start of the launcher's name runs now: "old", "new", or why it does not start.
std::string whatStarts(const fs::path& exe) {
    struct ::stat st {};
    if (::lstat(exe.c_str(), &st) != 0) {
        return "no file under the name";
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file under the name";
    }
    if (!testing::isExecutable(exe)) {
        return "not executable";
    }
    auto ran = testing::runProgram(exe, {});
    if (ran.exitCode != 0) {
        return fmt::format("exit code {} of a file of {} bytes", ran.exitCode,
                           readFile(exe).value_or("").size());
    }
    return ran.out == "old\n" ? "old" : ran.out == "new\n" ? "new" : "printed " + ran.out;
}

TEST(ExeSwapCrash, AProgramThatStartsStaysUnderTheLaunchersNameWhereverACutFalls) {
    testing::TimeLimit limit(std::chrono::seconds(120));
    const Placement placements[] = {
        {"the installer over a previous launcher", "place", true},
        {"the installer into an empty folder", "place", false},
        {"the self-update", "swap", true},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        TempDir work;
        const fs::path log = work / "shim.log";
        const fs::path exe = work / "ZARVEK PROJECT/ZarvekLauncher";
        auto whole = testing::runUnderShim(stage(p, work, exe), log, 0);
        ASSERT_EQ(whole.exitCode, 0);
        ASSERT_EQ(whatStarts(exe), "new");
        const long total = static_cast<long>(testing::shimEvents(log).size());
        ASSERT_GE(total, 1);
        std::map<std::string, int> seen;
        for (long cutAt = 1; cutAt <= total + 1; ++cutAt) {
            SCOPED_TRACE(fmt::format("cut at event {} of {}", cutAt, total));
            auto run = testing::runUnderShim(stage(p, work, exe), log, cutAt);
            ASSERT_TRUE(run.cut || (cutAt > total && run.exitCode == 0)) << run.exitCode;
            testing::powerCut(log, exe.parent_path());
            std::string started = whatStarts(exe);
            if (!p.previous && started == "no file under the name") {
                ++seen["nothing yet"];
                continue;  // cut before the first launcher took the name: the install had not happened
            }
            EXPECT_TRUE(started == "old" || started == "new")
                << started << " after a cut before a " << run.cutKind;
            ++seen[started];
        }
        EXPECT_GT(seen["new"], 0);
        std::string report;
        for (const auto& [what, count] : seen) {
            report += fmt::format(" {} {}", count, what);
        }
        std::printf("%s: cut at each of %ld events:%s\n", p.name.c_str(), total + 1, report.c_str());
    }
}

}  // namespace
}  // namespace zarvek
