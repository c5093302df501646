#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/http.h"
#include "base/path_text.h"
#include "support/http_fetch.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::getAll;
using Stop = testing::RunningProgram::Stop;

constexpr const char* kNoConsole =
    "no console carries a Ctrl+Break to the program here (Wine without a terminal); the stop is left untried";

// The program under test, its output read as it comes.
class Tool {
  public:
    explicit Tool(std::vector<std::string> args) : program_(pathFromUtf8(ZARVEK_DEVSITE_EXE), args) {}

    // The first line of its output, or empty when none comes in time.
    std::string firstLine(Duration timeout = 5s) { return program_.readLine(timeout); }
    // Asks it to stop and returns the exit status (-1 when it did not exit normally in time); nullopt when
    // the system cannot carry the request.
    std::optional<int> stopAndWait(Stop how = Stop::Terminate) {
        const int code = program_.stop(how, 5s);
        if (code == testing::RunningProgram::kStopNotDelivered) {
            return std::nullopt;
        }
        return code == -2 ? -1 : code;
    }
    int waitExit() {
        const int code = program_.waitExit(5s);
        return code == -2 ? -1 : code;
    }

  private:
    testing::RunningProgram program_;
};

TEST(DevSiteTool, PrintsItsAddressServesTheFolderAndStopsOnSignals) {
    for (Stop how : {Stop::Terminate, Stop::Interrupt}) {
        SCOPED_TRACE(how == Stop::Terminate ? "terminate" : "interrupt");
        testing::TempDir root;
        root.write("config.json", R"({"ok":1})");
        Tool tool({"--root", pathToUtf8(root.path())});
        std::string url = tool.firstLine();
        ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
        ASSERT_TRUE(url.ends_with("/")) << url;
        HttpClient client;
        HttpRequest r;
        r.url = url + "config.json";
        auto f = getAll(client, r, 100);
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.body, R"({"ok":1})");
        const auto code = tool.stopAndWait(how);
        if (!code) {
            GTEST_SKIP() << kNoConsole;
        }
        EXPECT_EQ(code, 0);
    }
}

TEST(DevSiteTool, TakesAFixedPortAndARulesFile) {
    testing::TempDir root;
    root.write("a.bin", "0123456789");
    testing::TempDir config;
    auto rules = config.write("rules.json", R"({"/a.bin": {"kind": "status", "status": 503, "times": 1}})");
    // A port that was free a moment ago.
    std::uint16_t port = 0;
    {
        Tool probe({"--root", pathToUtf8(root.path())});
        std::string url = probe.firstLine();
        port = static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
        const auto code = probe.stopAndWait();
        if (!code) {
            GTEST_SKIP() << kNoConsole;
        }
        ASSERT_EQ(code, 0);
    }
    Tool tool(
        {"--root", pathToUtf8(root.path()), "--port", std::to_string(port), "--rules", pathToUtf8(rules)});
    EXPECT_EQ(tool.firstLine(), "http://127.0.0.1:" + std::to_string(port) + "/");
    HttpClient client;
    HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/a.bin";
    EXPECT_EQ(getAll(client, r, 100).status, 503);
    EXPECT_EQ(getAll(client, r, 100).body, "0123456789");
    EXPECT_EQ(tool.stopAndWait(), 0);
}

TEST(DevSiteTool, BadArgumentsAndABadRulesFileFail) {
    testing::TempDir root;
    auto bad = root.write("rules.json", R"({"/x": {"kind": "nope"}})");
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {},
             {"--root"},
             {"--port", "1"},
             {"--root", pathToUtf8(root.path()), "--port", "x"},
             {"--root", pathToUtf8(root.path()), "--what", "1"},
             {"--root", pathToUtf8(root.path()), "--rules", pathToUtf8(bad)},
             {"--root", pathToUtf8(root / "missing")}}) {
        SCOPED_TRACE(args.size());
        Tool tool(args);
        EXPECT_EQ(tool.firstLine(1s), "");
        EXPECT_GT(tool.waitExit(), 0);
    }
}

}  // namespace
}  // namespace zarvek
