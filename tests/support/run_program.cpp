/*
 * Starts child processes with posix_spawn, with stdin from /dev/null and stdout and stderr sent to
 * files. Both ways of starting build the environment through environmentWith and hand over
 * pointers into local strings, which must stay alive and unresized until posix_spawn returns.
 * runProgram blocks until the child ends and then reads the files back. StartedProgram keeps the
 * pid instead, and a pid_ above zero means there is a child still to be reaped.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace zarvek::testing {

// Inherited variables named in env are dropped first, then the entries with a '=' are appended, so
// a bare name only removes. With A=1 and B=2 inherited, {"A=3", "B"} leaves just A=3.
std::vector<std::string> environmentWith(const std::vector<std::string>& env) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool changed = false;
        for (const auto& change : env) {
            changed = changed || nameOf(change) == nameOf(entry);
        }
        if (!changed) {
            out.push_back(std::move(entry));
        }
    }
    for (const auto& change : env) {
        if (change.find('=') != std::string::npos) {
            out.push_back(change);
        }
    }
    return out;
}

ProgramResult runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    // Files rather than pipes hold the output, so a child that prints a lot cannot block on a full
    // pipe while this process sits in waitpid.
    TempDir dir;
    std::string outPath = (dir / "stdout").string();
    std::string errPath = (dir / "stderr").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::string program = exe.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environment = environmentWith(env);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn failed for " + program);
    }
    int status = 0;
    // A signal handler in this process can interrupt the wait; the child is then still unreaped,
    // so wait again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    ProgramResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readAll(outPath);
    result.err = readAll(errPath);
    return result;
}

// The folder logs must exist already: O_CREAT makes the files but not their folder.
StartedProgram::StartedProgram(const std::filesystem::path& exe, const std::vector<std::string>& env,
                               const std::filesystem::path& logs, const std::string& name) {
    std::vector<std::string> environment = environmentWith(env);
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = exe.string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (logs / (name + ".out")).string();
    const std::string err = (logs / (name + ".err")).string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

StartedProgram::~StartedProgram() {
    // pid_ is -1 once the child was reaped, and kill with -1 would signal every process this user
    // may signal.
    if (pid_ > 0) {
        kill9();
    }
}

// Polls every 10 ms, so the end may be noticed about that much late; a zero timeout returns -2
// without looking at the child.
int StartedProgram::waitExit(Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The pid is free for reuse once waitpid has returned it, so it must not be signalled
            // later.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
}

// SIGKILL cannot be caught or ignored, so the wait that reaps the child has no timeout.
void StartedProgram::kill9() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace zarvek::testing
