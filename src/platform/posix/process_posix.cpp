#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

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
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
