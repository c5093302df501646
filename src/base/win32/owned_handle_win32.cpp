// The system calls behind the Windows handle owners.

#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include "base/win32/owned_handle.h"

namespace zarvek::win32 {

static_assert(sizeof(RawSocket) == sizeof(SOCKET) && kNoRawSocket == INVALID_SOCKET);

void KernelHandleTraits::close(RawHandle handle) {
    ::CloseHandle(handle);
}

void SocketTraits::close(RawSocket socket) {
    ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace zarvek::win32
