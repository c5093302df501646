// The hand-over channel as a named pipe of the user's session, open to the user alone.

#include <windows.h>
// after windows.h
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/win32/wide.h"
#include "platform/hand_over.h"
#include "platform/win32/kernel_handle_win32.h"

namespace zarvek {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowAnswer = "ok\n";
// How long the listener waits for a connected peer to say what it wants, and then to go.
constexpr DWORD kPeerTimeoutMs = 1000;

// Pipe names are the machine's, not the session's: the session's number keeps two users' launchers apart.
std::wstring pipeName(std::string_view name) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return win32::wide(fmt::format("\\\\.\\pipe\\{}-{}", name, session));
}

// A security descriptor that lets only the user who runs us open the pipe.
class UserOnlyAccess {
  public:
    UserOnlyAccess() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        win32::KernelHandle owned(token);
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        wchar_t* sid = nullptr;
        if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
            !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            return;
        }
        const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
        ::LocalFree(sid);
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                               nullptr);
    }
    ~UserOnlyAccess() {
        if (descriptor_ != nullptr) {
            ::LocalFree(descriptor_);
        }
    }
    UserOnlyAccess(const UserOnlyAccess&) = delete;
    UserOnlyAccess& operator=(const UserOnlyAccess&) = delete;

    SECURITY_ATTRIBUTES* attributes() {
        if (descriptor_ == nullptr) {
            return nullptr;
        }
        attributes_ = {sizeof attributes_, descriptor_, FALSE};
        return &attributes_;
    }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

enum class Transfer { Done, Closed, TimedOut, Stopped };

// One read or write on an overlapped handle, waiting for it, for `stop` (may be null) or the time.
Transfer transfer(HANDLE handle, bool write, void* buffer, DWORD size, DWORD& done, HANDLE stop,
                  DWORD timeoutMs) {
    win32::KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) {
        return Transfer::Closed;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    BOOL ok = write ? ::WriteFile(handle, buffer, size, nullptr, &overlapped)
                    : ::ReadFile(handle, buffer, size, nullptr, &overlapped);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) {
        return Transfer::Closed;
    }
    HANDLE waits[2] = {event.get(), stop};
    DWORD woke = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeoutMs);
    if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(handle, &overlapped);
    }
    // Waited for even after a cancel: the system writes into `overlapped` until the operation is over.
    if (!::GetOverlappedResult(handle, &overlapped, &done, TRUE)) {
        if (woke == WAIT_OBJECT_0) {
            return Transfer::Closed;
        }
        return woke == WAIT_OBJECT_0 + 1 ? Transfer::Stopped : Transfer::TimedOut;
    }
    return done == 0 && !write ? Transfer::Closed : Transfer::Done;
}

// Reads until `want` bytes arrived, the peer closed, or the time ran out.
std::string readSome(HANDLE handle, std::size_t want, DWORD timeoutMs, HANDLE stop) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        char buf[16];
        DWORD n = 0;
        DWORD size = static_cast<DWORD>(std::min(sizeof buf, want - got.size()));
        if (transfer(handle, false, buf, size, n, stop, static_cast<DWORD>(left.count())) != Transfer::Done) {
            break;
        }
        got.append(buf, n);
    }
    return got;
}

bool writeAll(HANDLE handle, std::string_view data, DWORD timeoutMs, HANDLE stop) {
    while (!data.empty()) {
        DWORD n = 0;
        if (transfer(handle, true, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), n, stop,
                     timeoutMs) != Transfer::Done ||
            n == 0) {
            return false;
        }
        data.remove_prefix(n);
    }
    return true;
}

}  // namespace

struct HandOverListener::State {
    win32::KernelHandle pipe;
    win32::KernelHandle stop;
    std::function<void()> onShow;
    std::thread thread;

    void serve() {
        for (;;) {
            if (!waitForPeer()) {
                return;
            }
            answer();
            ::DisconnectNamedPipe(pipe.get());
        }
    }

    // False once asked to stop.
    bool waitForPeer() {
        for (;;) {
            win32::KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!event.valid()) {
                return false;
            }
            OVERLAPPED overlapped{};
            overlapped.hEvent = event.get();
            if (::ConnectNamedPipe(pipe.get(), &overlapped)) {
                return true;
            }
            DWORD error = ::GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                return true;  // the peer was quicker than our call
            }
            if (error != ERROR_IO_PENDING) {
                ::DisconnectNamedPipe(pipe.get());  // a peer that left before we saw it
                if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) {
                    return false;
                }
                continue;
            }
            HANDLE waits[2] = {event.get(), stop.get()};
            DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0) {
                ::CancelIoEx(pipe.get(), &overlapped);
            }
            DWORD unused = 0;
            BOOL connected = ::GetOverlappedResult(pipe.get(), &overlapped, &unused, TRUE);
            if (woke != WAIT_OBJECT_0) {
                return false;
            }
            if (connected) {
                return true;
            }
            ::DisconnectNamedPipe(pipe.get());
        }
    }

    void answer() {
        if (readSome(pipe.get(), kShowRequest.size(), kPeerTimeoutMs, stop.get()) != kShowRequest) {
            return;
        }
        onShow();
        if (!writeAll(pipe.get(), kShowAnswer, kPeerTimeoutMs, stop.get())) {
            return;
        }
        // Disconnecting throws away what the peer has not read yet: wait for it to read and go.
        (void)readSome(pipe.get(), 1, kPeerTimeoutMs, stop.get());
    }
};

HandOverListener::HandOverListener(std::unique_ptr<State> state) : state_(std::move(state)) {
    state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

HandOverListener::~HandOverListener() {
    ::SetEvent(state_->stop.get());
    state_->thread.join();
}

Result<std::unique_ptr<HandOverListener>> HandOverListener::start(const std::filesystem::path& /*dir*/,
                                                                  std::string_view name,
                                                                  std::function<void()> onShow) {
    auto state = std::make_unique<State>();
    state->onShow = std::move(onShow);
    state->stop = win32::KernelHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->stop.valid()) {
        return fail(win32::systemError("не удалось создать событие", ::GetLastError()));
    }
    UserOnlyAccess access;
    SECURITY_ATTRIBUTES* attributes = access.attributes();
    if (attributes == nullptr) {
        return fail(win32::systemError("не удалось ограничить доступ к каналу", ::GetLastError()));
    }
    // The first instance of the name, or none: a pipe of that name made by someone else is not joined.
    const std::wstring pipe = pipeName(name);
    state->pipe = win32::KernelHandle(::CreateNamedPipeW(
        pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0,
        attributes));
    if (!state->pipe.valid()) {
        return fail(win32::systemError(fmt::format("не удалось открыть канал {}", win32::narrow(pipe)),
                                       ::GetLastError()));
    }
    return std::unique_ptr<HandOverListener>(new HandOverListener(std::move(state)));
}

Status askToShow(const std::filesystem::path& /*dir*/, std::string_view name, Duration timeout) {
    const std::wstring pipe = pipeName(name);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto msLeft = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        return static_cast<DWORD>(std::max<long long>(left.count(), 0));
    };
    win32::KernelHandle handle;
    for (;;) {
        handle = win32::KernelHandle(::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (handle.valid()) {
            break;
        }
        DWORD error = ::GetLastError();
        // The one instance is talking to someone else: wait for it to be free, as long as we may.
        if (error != ERROR_PIPE_BUSY || msLeft() == 0) {
            return fail(win32::systemError("запущенный лаунчер не отвечает", error));
        }
        ::WaitNamedPipeW(pipe.c_str(), std::max<DWORD>(msLeft(), 1));
    }
    bool answered = writeAll(handle.get(), kShowRequest, msLeft(), nullptr) &&
                    readSome(handle.get(), kShowAnswer.size(), msLeft(), nullptr) == kShowAnswer;
    if (!answered) {
        return fail("запущенный лаунчер не ответил");
    }
    return {};
}

}  // namespace zarvek
