// The socket owner's close; the handle owner's lives with the file layer's handles.

#include <winsock2.h>

#include "base/win32/owned_handle.h"

namespace zarvek::win32 {

static_assert(sizeof(RawSocket) == sizeof(SOCKET) && kNoRawSocket == INVALID_SOCKET);

void OwnedSocket::reset(RawSocket socket) {
    if (valid()) {
        ::closesocket(static_cast<SOCKET>(socket_));
    }
    socket_ = socket;
}

}  // namespace zarvek::win32
