#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include <gtest/gtest.h>

#include "base/win32/owned_handle.h"

namespace zarvek::win32 {
namespace {

bool isOpen(RawHandle handle) {
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) != 0;
}

bool isOpen(RawSocket socket) {
    int type = 0;
    int length = sizeof type;
    return ::getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type),
                        &length) == 0;
}

// The owners' rules are the shared owner's (unique_handle_test); here, that they reach the system.
TEST(OwnedHandle, ClosesARealHandleAndTakesNeitherNullNorTheInvalidValueForOne) {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    { OwnedHandle owner(event); }
    EXPECT_FALSE(isOpen(event));
    EXPECT_FALSE(OwnedHandle(nullptr).valid());
    EXPECT_FALSE(OwnedHandle(INVALID_HANDLE_VALUE).valid());
}

TEST(OwnedSocket, ClosesARealSocketAndTakesNoFailedOpenForOne) {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    { OwnedSocket owner(s); }
    EXPECT_FALSE(isOpen(s));
    EXPECT_FALSE(OwnedSocket(INVALID_SOCKET).valid());
    ::WSACleanup();
}

}  // namespace
}  // namespace zarvek::win32
