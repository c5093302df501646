#pragma once
// The Windows kinds of the one handle owner, for the Windows halves of every layer: a kernel handle and a
// Winsock socket. Spelled as the system defines them (HANDLE is void*, SOCKET an unsigned integer as wide
// as a pointer), so that this header needs no system header. Included only by win32/ sources.

#include <cstdint>

#include "base/unique_handle.h"

namespace zarvek::win32 {

using RawHandle = void*;

// A kernel handle; the invalid value of CreateFileW and a null one both hold nothing.
struct KernelHandleTraits {
    using Raw = RawHandle;
    static constexpr RawHandle none() { return nullptr; }
    static bool valid(RawHandle handle) {
        return handle != nullptr && handle != reinterpret_cast<RawHandle>(std::intptr_t{-1});
    }
    static void close(RawHandle handle);  // CloseHandle
    static RawHandle fromWide(std::intptr_t wide) { return reinterpret_cast<RawHandle>(wide); }
};

using OwnedHandle = UniqueHandle<KernelHandleTraits>;

using RawSocket = std::uintptr_t;
inline constexpr RawSocket kNoRawSocket = ~RawSocket{0};  // INVALID_SOCKET

struct SocketTraits {
    using Raw = RawSocket;
    static constexpr RawSocket none() { return kNoRawSocket; }
    static bool valid(RawSocket socket) { return socket != kNoRawSocket; }
    static void close(RawSocket socket);  // closesocket
    static RawSocket fromWide(std::intptr_t wide) { return static_cast<RawSocket>(wide); }
};

using OwnedSocket = UniqueHandle<SocketTraits>;

}  // namespace zarvek::win32
