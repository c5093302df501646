/*
 * Starts other programs in two ways and finds them on PATH. runAndWait() blocks its caller, polls
 * the child and kills it at a deadline, while the other starters go through posix::spawnDetached()
 * and return without waiting for the program's end. A watched program reports back through a State
 * shared by the StartedProgram handle and the callback on the reaping thread, so exitCode() can be
 * polled without blocking.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "platform/posix/spawn_posix.h"
#include "platform/process.h"

extern char** environ;

namespace zarvek {

Result<int> runAndWait(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       Duration wait) {
    // argv holds bare pointers into this string and into args, so both must stay unchanged until
    // posix_spawn() returns.
    std::string program = exe.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself and does not report it through errno.
    if (rc != 0) {
        return fail(Error(fmt::format("{}: {}", program, systemErrorText(rc))));
    }
    auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return fail(Error(fmt::format("{} завершилась сигналом {}", program, WTERMSIG(status))));
        }
        if (done < 0 && errno != EINTR) {
            return fail(Error(fmt::format("{}: {}", program, systemErrorText(errno))));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // A killed child still has to be reaped, or it would stay a zombie; SIGKILL cannot be
            // caught, so this wait needs no deadline.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return fail(Error(fmt::format("{} не завершилась вовремя", program)));
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms: a quick program is noticed soon, a slow
        // one costs few wakeups.
        pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

std::filesystem::path findOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) {
        return {};
    }
    std::string_view folders = path;
    while (true) {
        std::size_t cut = folders.find(':');
        std::string_view folder = folders.substr(0, cut);
        // Empty entries, as in "/bin::/usr/bin", are skipped, though a shell would read them as
        // the current folder.
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / std::string(name);
            std::error_code ec;
            // access() alone would accept a folder too, whose execute bit means that it can be
            // searched.
            if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (cut == std::string_view::npos) {
            break;
        }
        folders.remove_prefix(cut + 1);
    }
    return {};
}

Status startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir) {
    return posix::spawnDetached(exe.string(), args, workDir.string(), false);
}

struct StartedProgram::State {
    std::atomic<bool> ended{false};
    std::atomic<int> code{0};
};

std::optional<int> StartedProgram::exitCode() const {
    if (!state_ || !state_->ended.load()) {
        return std::nullopt;
    }
    return state_->code.load();
}

Result<StartedProgram> startWatched(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                    const std::filesystem::path& workDir) {
    auto state = std::make_shared<StartedProgram::State>();
    ZTRY(posix::spawnDetached(exe.string(), args, workDir.string(), false, nullptr, [state](int status) {
        // Death by a signal is folded into the code as a shell does it: SIGKILL, 9, gives 137. The
        // code is stored before `ended`, and exitCode() reads them in the opposite order, so an
        // end that is seen comes with its code.
        state->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        state->ended = true;
    }));
    return StartedProgram(std::move(state));
}

Status openInExplorer(const std::filesystem::path& path) {
    return posix::spawnDetached("xdg-open", {path.lexically_normal().string()}, "", true);
}

Status openInBrowser(const std::string& url) {
    return posix::spawnDetached("xdg-open", {url}, "", true);
}

}  // namespace zarvek
