// The quoting of a Windows command line: a table of arguments and their quoted forms, read back by the
// system's own parser and by a real program's C runtime on Windows.

#include <gtest/gtest.h>

#include "child.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "base/win32/wide.h"
#endif

namespace zarvek {
namespace {

using namespace std::chrono_literals;

struct Quoting {
    std::string arg;
    std::string quoted;
};

const std::vector<Quoting>& quotingTable() {
    static const std::vector<Quoting> table = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\"", "\"\\\"\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // the last backslash must not eat the quote
        {"C:\\dir\\", "C:\\dir\\"},                            // no blank: backslashes stay single
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // two backslashes and a quote: five and a quote
        {"a\\b c", "\"a\\b c\""},            // backslashes not before a quote stay single
        {"Игры и \"друзья\"", "\"Игры и \\\"друзья\\\"\""},
        {"%PATH% & ^ | < >", "\"%PATH% & ^ | < >\""},
        {"line\nbreak", "line\nbreak"},
    };
    return table;
}

TEST(CommandLine, EachArgumentIsQuotedOnlyAsMuchAsItsReaderNeeds) {
    for (const auto& c : quotingTable()) {
        EXPECT_EQ(quoteArgument(c.arg), c.quoted) << "argument: " << c.arg;
    }
    EXPECT_EQ(joinArguments({"a b", "", "c"}), "\"a b\" \"\" c");
    EXPECT_EQ(joinArguments({}), "");
    EXPECT_EQ(commandLine(pathFromUtf8("C:\\Games\\Игра\\gta_sa.exe"), {"-c", "-n", "Ник Нейм"}),
              "\"C:\\Games\\Игра\\gta_sa.exe\" -c -n \"Ник Нейм\"");
}

#ifdef _WIN32
TEST(CommandLine, TheSystemsParserReadsEveryArgumentBackAsItWas) {
    std::vector<std::string> args;
    for (const auto& c : quotingTable()) {
        args.push_back(c.arg);
    }
    const std::wstring line = win32::wide(commandLine(pathFromUtf8("C:\\Program Files\\x.exe"), args));
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::string> back;
    for (int i = 1; i < count; ++i) {
        back.push_back(win32::narrow(parsed[i]));
    }
    std::string program = win32::narrow(parsed[0]);
    ::LocalFree(parsed);
    EXPECT_EQ(program, "C:\\Program Files\\x.exe");
    EXPECT_EQ(back, args);
}
#endif

// On every system: the arguments reach a real program as they were, read by its own start-up code (the C
// runtime's reading of the command line on Windows).
TEST(CommandLine, ARealProgramGetsEveryArgumentAsItWas) {
    testing::TempDir dir;
    std::vector<std::string> args = {"args", pathToUtf8(dir / "report.txt")};
    std::vector<std::string> sent;
    for (const auto& c : quotingTable()) {
        sent.push_back(c.arg);
    }
    args.insert(args.end(), sent.begin(), sent.end());
    auto code = runAndWait(testing::builtChild(), args, 60s);
    ASSERT_TRUE(code) << code.error().text();
    ASSERT_EQ(*code, 0);
    auto report = testing::waitForReport(dir / "report.txt");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->args, sent);
}

}  // namespace
}  // namespace zarvek
