// The command line every program of ours shares: "--flag value" and "--flag=value", --help on every
// program and command, exit codes 0 done / 1 failed / 2 wrong usage, and one error line naming the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "support/raw_http.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::ProgramResult;
using testing::TempDir;

// One run of a program: its arguments, the exit code to expect and a text to find in each stream.
// An empty text is found in any output, so the search for it demands nothing.
struct Case {
    const char* program;  // the program's own name, as its error lines begin
    std::vector<std::string> args;
    int code;
    std::string out;  // standard output contains this
    std::string err;  // the error line contains this
};

// The servers say once at start when the system cannot tell whose program is at the other end of a
// connection (Wine cannot); that notice comes before the failure and is no second error.
std::string withoutOwnerNotice(const std::string& err) {
    const std::string notice = "эта система не говорит, чья программа на другом конце соединения";
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        // A last line without a newline makes find return npos, which min turns into the last
        // index. For "ab\ncd" (5 bytes) the first end is min(2, 4) + 1 = 3, newline included, and
        // the second is min(npos, 4) + 1 = 5, which ends the loop. The subtraction cannot wrap,
        // since the loop body runs only on non-empty text.
        const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string_view line(err.data() + start, end - start);
        if (line.find(notice) == std::string_view::npos) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

// Turns a program's name into the path of its executable, which the build passes in as a macro.
// Any name but the three below means the benchmark; in a build without it such a name fails the
// test and gives an empty path.
std::string exeOf(std::string_view program) {
    if (program == "zarvek-publish") {
        return ZARVEK_PUBLISH_EXE;
    }
    if (program == "zarvek-devsite") {
        return ZARVEK_DEVSITE_EXE;
    }
    if (program == "zarvek-serve") {
        return ZARVEK_SERVE_EXE;
    }
#ifdef ZARVEK_BENCH_ENGINE_EXE
    return ZARVEK_BENCH_ENGINE_EXE;
#else
    ADD_FAILURE() << "no program " << program;
    return {};
#endif
}

// Runs every case as a real process and checks its exit code and both output streams. The cases
// share one temporary folder, so files made by an earlier case are there for a later one.
TEST(CommandLine, EveryProgramTakesBothFlagFormsAndEndsWithTheSharedExitCodes) {
    TempDir dir;
    // Keeps a port taken until the test ends, so that the last zarvek-serve case has one it cannot
    // open.
    testing::HeldPort held;
    const std::string busy = std::to_string(held.port());
    const std::string d = pathToUtf8(dir.path());
    const std::string key = d + "/made.key";
    const std::vector<std::string> serveDirs = {"--data-dir", d + "/data", "--user-files-dir", d + "/files"};
    // Appends both folder flags after the case's own arguments, so that missing folders are not
    // what the program complains about.
    auto serve = [&](std::vector<std::string> args) {
        args.insert(args.end(), serveDirs.begin(), serveDirs.end());
        return args;
    };
    // The order matters: the first keygen makes made.key with the "--out=" form, and the third
    // asks for the same file again and must fail with 1 because it exists. The second uses the
    // two-word form and a name of its own, so it succeeds.
    std::vector<Case> cases = {
        {"zarvek-publish", {"--help"}, 0, "использование: zarvek-publish [ПАРАМЕТРЫ] КОМАНДА", ""},
        {"zarvek-publish", {"-h"}, 0, "использование: zarvek-publish", ""},
        {"zarvek-publish", {"keygen", "--out=" + key}, 0, "=\n", ""},
        {"zarvek-publish", {"keygen", "--out", d + "/other.key"}, 0, "=\n", ""},
        {"zarvek-publish", {"keygen", "--out=" + key}, 1, "", "уже есть"},
        {"zarvek-publish", {"keygen"}, 2, "", "не указан параметр --out"},
        {"zarvek-publish", {"keygen", "--out"}, 2, "", "у параметра --out нет значения"},
        {"zarvek-publish", {"keygen", "--out=" + d + "/a", "--out", d + "/b"}, 2, "", "--out указан дважды"},
        {"zarvek-publish", {"keygen", "--out=" + d + "/a", "--force"}, 2, "", "неизвестный параметр --force"},
        {"zarvek-publish", {"keygen", "--out=" + d + "/a", "stray"}, 2, "", "лишний аргумент \"stray\""},
        {"zarvek-publish", {"keygen", "--verbose"}, 2, "", "неизвестный параметр --verbose"},
        {"zarvek-publish", {}, 2, "", "укажите команду"},
        {"zarvek-publish", {"--out", "x"}, 2, "", ""},
        {"zarvek-publish", {"sing"}, 2, "", "неизвестная команда \"sing\""},
        {"zarvek-publish", {"verify", "--pubkey=abc", "--kind=manifest", d + "/none"}, 1, "", "ключ abc"},
        {"zarvek-publish", {"defaults", "--exe=" + d + "/none", "--setup", "--no-setup"}, 2, "", "исключают"},
        {"zarvek-devsite", {"--help"}, 0, "использование: zarvek-devsite [ПАРАМЕТРЫ]", ""},
        {"zarvek-devsite", {}, 2, "", "не указан параметр --root"},
        {"zarvek-devsite", {"--root=" + d, "--port=65536"}, 2, "", "--port"},
        {"zarvek-devsite", {"--root", d, "--port", "-1"}, 2, "", "--port"},
        {"zarvek-devsite", {"--root", d, "--port=http"}, 2, "", "--port"},
        {"zarvek-devsite", {"--root=" + d, "--rules=" + d + "/none.json"}, 1, "", "не удалось открыть файл"},
        {"zarvek-serve", {"--help"}, 0, "--after-update", ""},
        {"zarvek-serve", {"--after-update", "--help"}, 0, "использование: zarvek-serve", ""},
        {"zarvek-serve", serve({"--port=abc"}), 2, "", "--port"},
        {"zarvek-serve", serve({"--bogus"}), 2, "", "неизвестный параметр --bogus"},
        {"zarvek-serve", {"--data-dir"}, 2, "", "у параметра --data-dir нет значения"},
        {"zarvek-serve", {"--after-update=no-such"}, 2, "", "--after-update"},
        {"zarvek-serve", serve({"--port", busy}), 1, "", "не удалось открыть порт " + busy},
    };
#ifdef ZARVEK_BENCH_ENGINE_EXE
    // These cases are added only when the macro is defined, so exeOf is not asked for a benchmark
    // that was not built.
    cases.push_back({"bench_engine", {"--help"}, 0, "использование: bench_engine", ""});
    // The download benchmark's baselines (curl, aria2c) are Linux programs.
#ifdef _WIN32
    cases.push_back({"bench_engine", {"checks"}, 2, "", "нужно одно из: check, verify, all"});
#else
    cases.push_back({"bench_engine", {"checks"}, 2, "", "нужно одно из: check, verify, download, all"});
#endif
    cases.push_back({"bench_engine", {"check", "--files=many"}, 2, "", "--files"});
    cases.push_back({"bench_engine", {}, 2, "", "не указан параметр what"});
#endif
    for (const Case& c : cases) {
        // All cases run inside one test, so the trace is what tells which command line a failed
        // check belongs to.
        SCOPED_TRACE(std::string(c.program) + " " + ::testing::PrintToString(c.args));
        ProgramResult r = testing::runProgram(exeOf(c.program), c.args);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        // A successful run must leave standard error wholly empty; the checks after this block are
        // for failures only.
        if (c.code == 0) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.out, "");
        // The notice has to go before the next two checks, or the text would begin with the wrong
        // line and hold two newlines instead of one. The messages still print the raw text, so
        // that a failure shows everything the program said.
        const std::string err = withoutOwnerNotice(r.err);
        EXPECT_TRUE(err.starts_with(std::string(c.program))) << r.err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Wrong usage must also point the user to the help. The closing bracket in the searched
        // text means that the hint stands at the end of a parenthesis.
        if (c.code == 2) {
            EXPECT_NE(r.err.find("--help)"), std::string::npos) << r.err;
        }
    }
}

TEST(CommandLine, EveryPublishCommandHasItsOwnHelp) {
    for (const char* command : {"keygen", "manifest", "prune", "sign", "verify", "launcher", "defaults"}) {
        ProgramResult r = testing::runProgram(ZARVEK_PUBLISH_EXE, {command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        // The command's own name has to follow the program's. The general help has "[ПАРАМЕТРЫ]
        // КОМАНДА" in that place, so a command that merely showed the general help would fail
        // here.
        EXPECT_NE(r.out.find(std::string("использование: zarvek-publish ") + command + " [ПАРАМЕТРЫ]"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("--help"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace zarvek
