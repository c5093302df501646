// zarvek-fakesamp as a program: servers from the command line and from a JSON file, queried over UDP.

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "game/query.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;

// The program with its standard output read until it has printed `lines` lines; ended with the object.
class FakeSampProgram {
  public:
    FakeSampProgram(const std::vector<std::string>& args, int lines)
        : program_(pathFromUtf8(ZARVEK_FAKESAMP), args) {
        // Only the lines read here can be searched by `port`, so `lines` has to cover every server
        // a test asks for: both tests pass one per server, 2 and 3.
        for (int i = 0; i < lines; ++i) {
            output += program_.readLine() + "\n";
        }
    }
    // The port printed on the line of that server.
    int port(const std::string& name) const {
        std::size_t at = output.find(name + " 127.0.0.1:");
        return at == std::string::npos ? 0 : std::stoi(output.substr(at + name.size() + 11));
    }

    std::string output;

  private:
    testing::RunningProgram program_;
};

TEST(FakeSampTool, ServesSeveralServersFromTheCommandLine) {
    // Port 0 is not a port to query, so the real ones are read back from the output. The password
    // and the 12 players are expected of both servers.
    FakeSampProgram p({"--server", "Первый:0", "--server", "Second:0", "--password", "--players", "12"}, 2);
    for (const char* name : {"Первый", "Second"}) {
        SCOPED_TRACE(name);
        ASSERT_GT(p.port(name), 0) << p.output;
        auto info = QueryServer(CancelToken::none(), "127.0.0.1", p.port(name), 2s);
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->Hostname, name);
        EXPECT_TRUE(info->Password);
        EXPECT_EQ(info->Online, 12);
        auto players = QueryPlayers(CancelToken::none(), "127.0.0.1", p.port(name), 2s);
        ASSERT_TRUE(players);
        EXPECT_EQ(players->size(), 12u);
    }
}

TEST(FakeSampTool, ReadsServersFromAJsonFile) {
    testing::TempDir dir;
    // Declared before the program, the folder with this file is removed only after the program
    // object is gone.
    auto config = dir.write("servers.json", R"([
        {"hostname": "Zarvek RP", "players": [{"name": "Ivan_Petrov", "score": 7}], "rules": [{"name": "w", "value": "1"}]},
        {"hostname": "Silent", "silent": true},
        {"hostname": "Broken", "malformed": true}
    ])");
    FakeSampProgram p({"--config", pathToUtf8(config)}, 3);
    auto up = QueryServer(CancelToken::none(), "127.0.0.1", p.port("Zarvek RP"), 2s);
    ASSERT_TRUE(up) << p.output;
    EXPECT_EQ(up->Online, 1);
    // No answer is expected, so a short timeout keeps the test quick. The malformed server below
    // gets 2 s, as its reply must arrive to give the other error.
    auto silent = QueryServer(CancelToken::none(), "127.0.0.1", p.port("Silent"), 100ms);
    EXPECT_EQ(silent.error().text(), "сервер не отвечает");
    auto broken = QueryServer(CancelToken::none(), "127.0.0.1", p.port("Broken"), 2s);
    EXPECT_EQ(broken.error().text(), "сервер ответил непонятно");
}

}  // namespace
}  // namespace zarvek
