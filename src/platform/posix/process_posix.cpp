#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "platform/process.h"

extern char** environ;

namespace zarvek {

namespace {

Status spawnDetached(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir,
                     bool searchPath) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: the program outlives us and gets none of our terminal's signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing of ours is handed on: a program that outlives us must not hold our output open either (a
    // reader of it would wait for the program's end), as a program started on Windows has no console.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }
    pid_t pid = 0;
    int rc = searchPath ? ::posix_spawnp(&pid, exe.c_str(), &actions, &attr, argv.data(), environ)
                        : ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return fail(Error(systemErrorText(rc)));
    }
    // Reaped in the background so the program never lingers as a zombie; nobody waits for its end.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace

Result<int> runAndWait(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       Duration wait) {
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
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return fail(Error(fmt::format("{} не завершилась вовремя", program)));
        }
        std::this_thread::sleep_for(pause);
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
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / std::string(name);
            std::error_code ec;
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
    return spawnDetached(exe.string(), args, workDir.string(), false);
}

Status openInExplorer(const std::filesystem::path& path) {
    return spawnDetached("xdg-open", {path.lexically_normal().string()}, "", true);
}

Status openInBrowser(const std::string& url) {
    return spawnDetached("xdg-open", {url}, "", true);
}

}  // namespace zarvek
