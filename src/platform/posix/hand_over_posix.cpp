#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/posix/owned_fd.h"
#include "platform/hand_over.h"

namespace zarvek {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowAnswer = "ok\n";
// How long the listener waits for a connected peer to say what it wants.
constexpr int kPeerTimeoutMs = 1000;

std::filesystem::path socketFile(const std::filesystem::path& dir, std::string_view name) {
    return dir / (std::string(name) + ".sock");
}

Result<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    // The terminating zero must fit too, so a path exactly as long as the array is refused: with
    // the 108 bytes Linux gives sun_path, 107 is the longest path accepted.
    if (p.size() >= sizeof(addr.sun_path)) {
        return fail(fmt::format("слишком длинный путь сокета: {}", p));
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// Reads errno at the moment of the call, so build the error before any close or unlink that could
// overwrite it.
Error systemError(std::string_view what) {
    return Error(fmt::format("{}: {}", what, std::strerror(errno)));
}

// Reads until `want` bytes arrived, the peer closed, or the time ran out.
std::string readSome(int fd, std::size_t want, int timeoutMs) {
    std::string got;
    // One deadline covers the whole message, so a peer that sends a byte at a time does not earn a
    // fresh timeout with each byte.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buf[16];
        // Asks for no more than is still missing: with want at 5 and 3 bytes received, this read
        // takes at most 2.
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that has already closed into an error return; a plain write
        // would raise SIGPIPE, which by default ends the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

struct HandOverListener::State {
    OwnedFd listenFd;
    OwnedFd wakeFd;  // written to end the listener's thread
    std::filesystem::path path;
    std::function<void()> onShow;
    std::thread thread;

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listenFd.get(), POLLIN, 0}, {wakeFd.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            OwnedFd peer(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.valid()) {
                continue;
            }
            answer(peer.get());
        }
    }

    void answer(int peer) {
        // The folder is the user's own, but a peer of another user is refused all the same.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            return;
        }
        if (readSome(peer, kShowRequest.size(), kPeerTimeoutMs) != kShowRequest) {
            return;
        }
        onShow();
        (void)writeAll(peer, kShowAnswer);  // the window is shown; a peer gone meanwhile misses only the word
    }
};

HandOverListener::HandOverListener(std::unique_ptr<State> state) : state_(std::move(state)) {
    // The thread keeps a plain pointer to the State, which works because the heap object stays put
    // until the destructor has joined the thread.
    state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

HandOverListener::~HandOverListener() {
    std::uint64_t one = 1;
    // Fails only when the counter is full, which wakes the listener as well.
    (void)!::write(state_->wakeFd.get(), &one, sizeof one);
    state_->thread.join();
    state_->listenFd.reset();
    ::unlink(state_->path.c_str());
}

Result<std::unique_ptr<HandOverListener>> HandOverListener::start(const std::filesystem::path& dir,
                                                                  std::string_view name,
                                                                  std::function<void()> onShow) {
    auto state = std::make_unique<State>();
    state->path = socketFile(dir, name);
    state->onShow = std::move(onShow);
    sockaddr_un addr = ZTRY(socketAddress(state->path));
    state->listenFd = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->listenFd.valid()) {
        return fail(systemError("не удалось создать сокет"));
    }
    // Whoever holds the lock owns the name, so a socket file already there is a killed holder's leftover.
    ::unlink(state->path.c_str());
    if (::bind(state->listenFd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(state->listenFd.get(), 4) != 0) {
        return fail(systemError(fmt::format("не удалось открыть сокет {}", state->path.string())));
    }
    state->wakeFd = OwnedFd(::eventfd(0, EFD_CLOEXEC));
    if (!state->wakeFd.valid()) {
        Error e = systemError("не удалось создать eventfd");
        state->listenFd.reset();
        ::unlink(state->path.c_str());
        return fail(e);
    }
    return std::unique_ptr<HandOverListener>(new HandOverListener(std::move(state)));
}

Status askToShow(const std::filesystem::path& dir, std::string_view name, Duration timeout) {
    sockaddr_un addr = ZTRY(socketAddress(socketFile(dir, name)));
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return fail(systemError("не удалось создать сокет"));
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return fail(systemError("запущенный лаунчер не отвечает"));
    }
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
    bool answered =
        writeAll(fd.get(), kShowRequest) && readSome(fd.get(), kShowAnswer.size(), ms) == kShowAnswer;
    if (!answered) {
        return fail("запущенный лаунчер не ответил");
    }
    return {};
}

}  // namespace zarvek
