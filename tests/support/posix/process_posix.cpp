/*
 * Starts child processes with posix_spawn, waits for them, signals them and reads their output
 * through a pipe. The handle passed around is the plain process id, valid until waitProcess
 * returns a code or killProcess returns; from then on the system may give the number to another
 * process, so callers must forget it. The pipe's reading end belongs to the caller, who ends its
 * life with closePipe.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "support/process_os.h"

namespace zarvek::testing::os {

namespace {

// An exit status is 0 to 255, so -1 for a child ended by a signal cannot be mistaken for one.
int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void redirect(posix_spawn_file_actions_t& actions, int fd, const Output& output, int pipeEnd) {
    switch (output.to) {
        case Output::To::Inherit:
            break;
        case Output::To::File:
            posix_spawn_file_actions_addopen(&actions, fd, output.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
            break;
        case Output::To::Pipe:
            // dup2 clears close-on-exec on the copy; the original end closes with the exec.
            posix_spawn_file_actions_adddup2(&actions, pipeEnd, fd);
            break;
    }
}

}  // namespace

// When both outputs ask for a pipe they share a single one, and their bytes arrive mixed in
// outPipe.
Child startProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const Output& out, const Output& err) {
    int fds[2] = {-1, -1};
    // pipe2 sets close-on-exec as it creates the ends, so a child started meanwhile by another
    // thread cannot inherit the writing end and hold off the end of the stream.
    if ((out.to == Output::To::Pipe || err.to == Output::To::Pipe) && ::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    redirect(actions, 1, out, fds[1]);
    redirect(actions, 2, err, fds[1]);

    std::string program = exe.string();
    // posix_spawn takes arrays of char*, so the strings are copied into writable storage that must
    // stay unchanged until the call is over. Both arrays end with a null pointer.
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = env;
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy by now. If this one stayed open, readPipe would never see the end
    // of the output.
    if (fds[1] >= 0) {
        ::close(fds[1]);
    }
    // posix_spawn returns the error number itself; on failure the reading end has no owner yet and
    // is closed here.
    if (rc != 0) {
        if (fds[0] >= 0) {
            ::close(fds[0]);
        }
        throw std::runtime_error("cannot start " + program);
    }
    // Without a pipe fds[0] is still -1, which equals kNoHandle.
    return Child{pid, fds[0]};
}

std::optional<int> waitProcess(Handle process, std::optional<Duration> timeout) {
    const auto pid = static_cast<pid_t>(process);
    int status = 0;
    if (!timeout) {
        // A signal handled by this process can interrupt the wait; only that error is retried.
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                throw std::runtime_error("waitpid failed");
            }
        }
        return exitCodeOf(status);
    }
    // No descriptor to wait on for a child's end here; its state is looked at until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
        // The child is looked at before the clock, so a zero timeout still finds one that has
        // already ended.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return exitCodeOf(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// SIGKILL cannot be caught or ignored, so the wait needs no limit; it also collects the child,
// which would otherwise remain as a zombie.
void killProcess(Handle process) {
    ::kill(static_cast<pid_t>(process), SIGKILL);
    ::waitpid(static_cast<pid_t>(process), nullptr, 0);
}

// Also true for a child that has ended but has not been waited for, since its process id still
// exists.
bool requestStop(Handle process, StopRequest how) {
    return ::kill(static_cast<pid_t>(process), how == StopRequest::Interrupt ? SIGINT : SIGTERM) == 0;
}

bool stopsMayBeLost() {
    return false;
}

std::int64_t processId(Handle process) {
    return process;
}

std::string asText(std::string output) {
    return output;
}

// Does at most one successful read per call, up to 4096 bytes, so a caller wanting a whole line
// has to loop.
bool readPipe(Handle pipe, std::string& into, SteadyTime deadline) {
    for (;;) {
        // Worked out anew on each turn, so interruptions do not stretch the deadline.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{static_cast<int>(pipe), POLLIN, 0};
        // A negative timeout would make poll wait forever; a deadline already past becomes 0,
        // which still picks up waiting data.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(ms.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(static_cast<int>(pipe), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Once the last writer has closed, poll reports the pipe ready and read returns 0.
        if (n <= 0) {
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

void closePipe(Handle pipe) {
    if (pipe >= 0) {
        ::close(static_cast<int>(pipe));
    }
}

}  // namespace zarvek::testing::os
