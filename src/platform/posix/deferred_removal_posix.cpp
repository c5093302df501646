#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "platform/deferred_removal.h"

extern char** environ;

namespace zarvek {

namespace {

std::string seconds(Duration d) {
    double s = d.count() > 0 ? static_cast<double>(d.count()) / 1e9 : 0.0;
    return fmt::format("{:.3f}", s);
}

std::string command(RemovalKind kind, std::size_t n) {
    // Always in double quotes: the shell expands the variable once and never splits or globs its text.
    std::string var = fmt::format("\"$ZARVEK_RM{}\"", n);
    switch (kind) {
        case RemovalKind::File:
            return fmt::format("if [ -e {0} ] || [ -L {0} ]; then rm -f -- {0}; fi", var);
        case RemovalKind::Tree:
            return fmt::format("if [ -e {0} ] || [ -L {0} ]; then rm -rf -- {0}; fi", var);
        case RemovalKind::EmptyFolder:
            return fmt::format("if [ -d {0} ]; then rmdir -- {0}; fi", var);
    }
    return ":";
}

}  // namespace

std::string deferredRemovalScript(const std::vector<RemovalKind>& kinds, RemovalWaits waits) {
    std::string pass;
    for (std::size_t n = 0; n < kinds.size(); ++n) {
        pass += command(kinds[n], n) + "\n";
    }
    return "sleep " + seconds(waits.first) + "\n" + pass + "sleep " + seconds(waits.second) + "\n" + pass;
}

Status startDeferredRemoval(const std::vector<Removal>& removals, RemovalWaits waits) {
    std::vector<RemovalKind> kinds;
    std::vector<std::string> entries;
    for (std::size_t n = 0; n < removals.size(); ++n) {
        const std::string& path = removals[n].path.native();
        if (!removals[n].path.is_absolute() || path.find('\0') != std::string::npos) {
            return fail("отложенное удаление: недопустимый путь");
        }
        kinds.push_back(removals[n].kind);
        entries.push_back(fmt::format("ZARVEK_RM{}={}", n, path));
    }
    if (kinds.empty()) {
        return {};
    }
    std::string script = deferredRemovalScript(kinds, waits);

    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with("ZARVEK_RM")) {
            continue;  // an inherited variable must not stand in for one of ours
        }
        env.push_back(*e);
    }
    for (auto& entry : entries) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::vector<char*> argv = {shell.data(), dashC.data(), script.data(), nullptr};

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own, so the helper lives on when we end and gets no signal of our terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, shell.c_str(), &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return fail(Error(systemErrorText(rc)));
    }
    // Reaped in the background while we live; after our end the system adopts it.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace zarvek
