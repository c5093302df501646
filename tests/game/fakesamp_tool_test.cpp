// zarvek-fakesamp as a program: servers from the command line and from a JSON file, queried over UDP.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game/query.h"
#include "support/temp_dir.h"

// The spawned program gets this process's environment; POSIX leaves the declaration of `environ`
// to the program that uses it.
extern char** environ;

namespace zarvek {
namespace {

using namespace std::chrono_literals;

// The program with its standard output read until it has printed `lines` lines.
class FakeSampProgram {
  public:
    // Returns once `lines` newlines have arrived, or earlier if the output ends. The tests ask for
    // one line per server, so the ports are known before the first query is sent.
    FakeSampProgram(const std::vector<std::string>& args, int lines) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> all = {ZARVEK_FAKESAMP};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        // posix_spawn finds the end of the arguments by this null. The pointers lead into the
        // strings of `all`, which must not change or go away before the call.
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, ZARVEK_FAKESAMP, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string out;
        char c = 0;
        int seen = 0;
        // One byte at a time, so the loop never waits for output beyond the last wanted line. If
        // the program ends early, read returns 0 and the loop stops with what there is.
        while (seen < lines && ::read(fds[0], &c, 1) == 1) {
            out.push_back(c);
            if (c == '\n') {
                ++seen;
            }
        }
        ::close(fds[0]);
        output = out;
    }
    ~FakeSampProgram() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The port printed on the line of that server.
    int port(const std::string& name) const {
        std::size_t at = output.find(name + " 127.0.0.1:");
        return at == std::string::npos ? 0 : std::stoi(output.substr(at + name.size() + 11));
    }

    std::string output;

  private:
    pid_t pid_ = 0;
};

TEST(FakeSampTool, ServesSeveralServersFromTheCommandLine) {
    // Port 0 is asked for, and the real port is read back from the output, so the test needs no
    // fixed free port. The password and the player count are given once and expected of both
    // servers.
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
    auto config = dir.write("servers.json", R"([
        {"hostname": "Zarvek RP", "players": [{"name": "Ivan_Petrov", "score": 7}], "rules": [{"name": "w", "value": "1"}]},
        {"hostname": "Silent", "silent": true},
        {"hostname": "Broken", "malformed": true}
    ])");
    FakeSampProgram p({"--config", config.string()}, 3);
    auto up = QueryServer(CancelToken::none(), "127.0.0.1", p.port("Zarvek RP"), 2s);
    ASSERT_TRUE(up) << p.output;
    EXPECT_EQ(up->Online, 1);
    // This query is expected to end only by its timeout, so the wait is kept short.
    auto silent = QueryServer(CancelToken::none(), "127.0.0.1", p.port("Silent"), 100ms);
    EXPECT_EQ(silent.error().text(), "сервер не отвечает");
    auto broken = QueryServer(CancelToken::none(), "127.0.0.1", p.port("Broken"), 2s);
    EXPECT_EQ(broken.error().text(), "сервер ответил непонятно");
}

}  // namespace
}  // namespace zarvek
