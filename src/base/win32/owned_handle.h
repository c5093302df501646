#pragma once
// The Windows twins of the POSIX descriptor owner, for the Windows halves of every layer: a kernel handle
// and a Winsock socket, each closed with its owner and handed over by a move. Spelled as the system
// defines them (HANDLE is void*, SOCKET an unsigned integer as wide as a pointer), so that this header
// needs no system header. Included only by win32/ sources.

#include <cstdint>
#include <utility>

namespace zarvek::win32 {

using RawHandle = void*;

// A kernel handle; the invalid value of CreateFileW and a null one both mean none.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(RawHandle handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    // The handle from a handle of a portable class, which is left holding nothing (-1, which reads as
    // none here too).
    static OwnedHandle take(std::intptr_t& handle) {
        return OwnedHandle(reinterpret_cast<RawHandle>(std::exchange(handle, -1)));
    }

    bool valid() const;
    RawHandle get() const { return handle_; }
    [[nodiscard]] RawHandle release() { return std::exchange(handle_, nullptr); }
    void reset();

  private:
    RawHandle handle_ = nullptr;
};

using RawSocket = std::uintptr_t;
inline constexpr RawSocket kNoRawSocket = ~RawSocket{0};  // INVALID_SOCKET

// A Winsock socket, closed with closesocket.
class OwnedSocket {
  public:
    OwnedSocket() = default;
    explicit OwnedSocket(RawSocket socket) : socket_(socket) {}
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, kNoRawSocket)) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.socket_, kNoRawSocket));
        }
        return *this;
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    ~OwnedSocket() { reset(); }

    // The socket from a handle of a portable class, which is left holding nothing (-1: INVALID_SOCKET).
    static OwnedSocket take(std::intptr_t& handle) {
        return OwnedSocket(static_cast<RawSocket>(std::exchange(handle, -1)));
    }

    bool valid() const { return socket_ != kNoRawSocket; }
    RawSocket get() const { return socket_; }
    [[nodiscard]] RawSocket release() { return std::exchange(socket_, kNoRawSocket); }
    // Closes what is held and holds `socket` instead.
    void reset(RawSocket socket = kNoRawSocket);

  private:
    RawSocket socket_ = kNoRawSocket;
};

}  // namespace zarvek::win32
