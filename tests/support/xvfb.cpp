/*
 * Starts a private X server for window tests and prepares an environment that points programs at
 * it and at a given home folder. The Xvfb constructor finds the binary, spawns it and waits on a
 * pipe for the display number. A missing or failing server sets reason_ and leaves display_ empty,
 * which is what ok() tests. desktopEnvironment returns its changes in the form environmentWith
 * takes, and useDesktopEnvironment applies the same list to this process.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

extern char** environ;

namespace zarvek::testing {

std::optional<std::filesystem::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        auto candidate = std::filesystem::path(dir) / name;
        // An empty PATH entry is skipped rather than taken as the current folder.
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> desktopEnvironment(const std::string& display, const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "run");
    // The XDG base directory rules ask for a runtime folder that only its owner can access, mode
    // 0700.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    return {"DISPLAY=" + display,
            "WAYLAND_DISPLAY",
            "GSETTINGS_BACKEND=memory",
            "NO_AT_BRIDGE=1",
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string()};
}

void useDesktopEnvironment(const std::string& display, const std::filesystem::path& home) {
    for (const std::string& entry : desktopEnvironment(display, home)) {
        // No '=' means the variable is to be removed, as with WAYLAND_DISPLAY. Otherwise the first
        // '=' splits the entry, so a value may contain more of them.
        auto eq = entry.find('=');
        if (eq == std::string::npos) {
            ::unsetenv(entry.c_str());
        } else {
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
    }
}

Xvfb::Xvfb(int width, int height) {
    auto exe = findProgram("Xvfb");
    if (!exe) {
        reason_ = "Xvfb is not installed (scripts/setup.sh installs the xvfb package)";
        return;
    }
    int fds[2];
    // Both pipe ends close on exec; only the copy made on descriptor 3 below stays open in Xvfb.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        reason_ = "no pipe for Xvfb";
        return;
    }
    // -displayfd lets Xvfb take a free display number itself and tell it when it accepts clients.
    std::vector<std::string> args = {
        exe->string(), "-displayfd", "3", "-nolisten",
        "tcp",         "-screen",    "0", std::to_string(width) + "x" + std::to_string(height) + "x24"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&pid_, exe->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        pid_ = -1;
        reason_ = "Xvfb did not start";
        return;
    }
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The 20 seconds apply to each byte. This process has closed its write end, so if Xvfb
        // dies early, read returns 0 and the loop ends without waiting that out.
        if (::poll(&p, 1, 20000) <= 0) {
            break;
        }
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
        // pid_ stays set, so the destructor still stops the server.
        reason_ = "Xvfb did not report a display";
        return;
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace zarvek::testing
