#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include <cstdint>
#include <utility>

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

RawHandle freshEvent() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(event, nullptr);
    return event;
}

RawSocket freshSocket() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    EXPECT_TRUE(started);
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_NE(s, INVALID_SOCKET);
    return s;
}

TEST(OwnedHandle, ClosesWhatItHoldsAndHandsItOverByAMove) {
    RawHandle first = freshEvent();
    RawHandle second = freshEvent();
    {
        OwnedHandle owner(first);
        OwnedHandle moved(std::move(owner));
        EXPECT_FALSE(owner.valid());  // the moved-from state is the point
        EXPECT_TRUE(isOpen(first));

        OwnedHandle target(second);
        target = std::move(moved);  // closes what the target held before
        EXPECT_FALSE(isOpen(second));
        EXPECT_TRUE(isOpen(first));
    }
    EXPECT_FALSE(isOpen(first));

    EXPECT_FALSE(OwnedHandle().valid());
    EXPECT_FALSE(OwnedHandle(INVALID_HANDLE_VALUE).valid());
}

TEST(OwnedHandle, ReleaseAndTakeMoveOwnershipAcrossPlainHandles) {
    RawHandle event = freshEvent();
    std::intptr_t handle = reinterpret_cast<std::intptr_t>(OwnedHandle(event).release());
    EXPECT_TRUE(isOpen(event));
    OwnedHandle::take(handle).reset();
    EXPECT_EQ(handle, -1);
    EXPECT_FALSE(isOpen(event));
    EXPECT_FALSE(OwnedHandle::take(handle).valid());
}

TEST(OwnedSocket, ClosesWhatItHoldsAndHandsItOverByAMove) {
    RawSocket first = freshSocket();
    RawSocket second = freshSocket();
    {
        OwnedSocket owner(first);
        OwnedSocket moved(std::move(owner));
        EXPECT_FALSE(owner.valid());  // the moved-from state is the point
        EXPECT_TRUE(isOpen(first));

        OwnedSocket target(second);
        target = std::move(moved);
        EXPECT_FALSE(isOpen(second));
        EXPECT_TRUE(isOpen(first));
    }
    EXPECT_FALSE(isOpen(first));

    RawSocket third = freshSocket();
    std::intptr_t handle = static_cast<std::intptr_t>(OwnedSocket(third).release());
    EXPECT_TRUE(isOpen(third));
    OwnedSocket::take(handle).reset();
    EXPECT_EQ(handle, -1);
    EXPECT_FALSE(isOpen(third));
    EXPECT_FALSE(OwnedSocket::take(handle).valid());
}

}  // namespace
}  // namespace zarvek::win32
