/*
 * Runs the built devsite program as a child process and checks it from outside, by its first
 * output line, its HTTP answers and its exit status. Tool owns the child and the read end of the
 * pipe on its output. A test reads the address with firstLine, sends requests there, then stops
 * the child with a signal; the failure test waits for the child to end on its own.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/http.h"
#include "support/http_fetch.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::getAll;

// The program under test, started with a pipe on its standard output.
class Tool {
  public:
    explicit Tool(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec, but dup2 clears that flag on the copy, so the child
        // keeps the pipe only as its standard output. With the parent's write end closed too, the
        // child's exit shows up here as end of file.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> all = {ZARVEK_DEVSITE_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of `all`, so it is filled only after the last insert, which
        // could move them.
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, ZARVEK_DEVSITE_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        // posix_spawn returns its error instead of setting errno. The destructor does not run
        // after a throw from the constructor, so the read end is closed here.
        if (rc != 0) {
            ::close(out_);
            throw std::runtime_error("spawn");
        }
    }
    ~Tool() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The first line of its output, or empty when none comes in time.
    std::string firstLine(Duration timeout = 5s) {
        std::string line;
        SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
        while (line.find('\n') == std::string::npos) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // The deadline covers the whole line, not each read. Poll also wakes when the child
            // closes its output, so a program that exits silently gives an empty line without the
            // full wait.
            if (ms.count() <= 0 || ::poll(&p, 1, static_cast<int>(ms.count())) <= 0) {
                return {};
            }
            char buf[256];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            line.append(buf, static_cast<std::size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

    // Sends the signal and returns the exit status (-1 when it did not exit normally in time).
    int signalAndWait(int sig) {
        ::kill(pid_, sig);
        return waitExit();
    }
    int waitExit() {
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // The child is reaped and its id may be reused; -1 keeps the destructor from
                // signalling or waiting for it.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(DevSiteTool, PrintsItsAddressServesTheFolderAndStopsOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        testing::TempDir root;
        root.write("config.json", R"({"ok":1})");
        Tool tool({"--root", root.path().string()});
        std::string url = tool.firstLine();
        ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
        ASSERT_TRUE(url.ends_with("/")) << url;
        HttpClient client;
        HttpRequest r;
        r.url = url + "config.json";
        auto f = getAll(client, r, 100);
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.body, R"({"ok":1})");
        // A child killed by the signal would give -1, so 0 means the tool caught it and exited by
        // itself.
        EXPECT_EQ(tool.signalAndWait(sig), 0);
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
        Tool probe({"--root", root.path().string()});
        std::string url = probe.firstLine();
        // stoi stops at the closing slash, so "8123/" gives 8123.
        port = static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
        // The probe must be gone before the second tool asks for the same port.
        ASSERT_EQ(probe.signalAndWait(SIGTERM), 0);
    }
    Tool tool({"--root", root.path().string(), "--port", std::to_string(port), "--rules", rules.string()});
    EXPECT_EQ(tool.firstLine(), "http://127.0.0.1:" + std::to_string(port) + "/");
    HttpClient client;
    HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/a.bin";
    // The rule has times 1, so the first request gets the 503 and the second one the file itself.
    EXPECT_EQ(getAll(client, r, 100).status, 503);
    EXPECT_EQ(getAll(client, r, 100).body, "0123456789");
    EXPECT_EQ(tool.signalAndWait(SIGTERM), 0);
}

TEST(DevSiteTool, BadArgumentsAndABadRulesFileFail) {
    testing::TempDir root;
    auto bad = root.write("rules.json", R"({"/x": {"kind": "nope"}})");
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{},
                                               {"--root"},
                                               {"--port", "1"},
                                               {"--root", root.path().string(), "--port", "x"},
                                               {"--root", root.path().string(), "--what", "1"},
                                               {"--root", root.path().string(), "--rules", bad.string()},
                                               {"--root", (root / "missing").string()}}) {
        SCOPED_TRACE(args.size());
        Tool tool(args);
        EXPECT_EQ(tool.firstLine(1s), "");
        // Greater than 0 rules out success as well as the -1 of a crash or of a tool that keeps
        // running.
        EXPECT_GT(tool.waitExit(), 0);
    }
}

}  // namespace
}  // namespace zarvek
