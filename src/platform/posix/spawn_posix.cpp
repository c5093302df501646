#include "platform/posix/spawn_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/file.h"

extern char** environ;

namespace zarvek::posix {

Status spawnDetached(const std::string& exe, const std::vector<std::string>& args, const std::string& workDir,
                     bool searchPath, char* const* env, std::function<void(int)> onEnd) {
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
    char* const* environment = env != nullptr ? env : environ;
    pid_t pid = 0;
    int rc = searchPath ? ::posix_spawnp(&pid, exe.c_str(), &actions, &attr, argv.data(), environment)
                        : ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return fail(systemError(rc));
    }
    // Reaped in the background so the program never lingers as a zombie; nobody waits for its end.
    std::thread([pid, onEnd = std::move(onEnd)] {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == pid && onEnd) {
            onEnd(status);
        }
    }).detach();
    return {};
}

}  // namespace zarvek::posix
