#include "base/posix/owned_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace zarvek {
namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Both ends of a fresh pipe: two descriptors that nothing else in the test owns.
std::pair<int, int> freshPipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {ends[0], ends[1]};
}

TEST(OwnedFd, ClosesWhatItHoldsOnceAndOnlyThat) {
    auto [read, write] = freshPipe();
    {
        OwnedFd owner(read);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), read);
    }
    EXPECT_FALSE(isOpen(read));
    EXPECT_TRUE(isOpen(write));
    ::close(write);

    OwnedFd none;
    EXPECT_FALSE(none.valid());
    OwnedFd failedOpen(::open("/nonexistent/owned-fd", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(failedOpen.valid());
}

TEST(OwnedFd, MovingHandsTheDescriptorOverInsteadOfClosingIt) {
    auto [read, write] = freshPipe();
    OwnedFd first(read);
    OwnedFd second(std::move(first));
    EXPECT_FALSE(first.valid());  // the moved-from state is the point
    EXPECT_TRUE(isOpen(read));

    // Assigning closes what the target held before.
    OwnedFd third(write);
    third = std::move(second);
    EXPECT_FALSE(isOpen(write));
    EXPECT_TRUE(isOpen(read));
    EXPECT_EQ(third.get(), read);

    OwnedFd& same = third;
    third = std::move(same);  // a move onto itself keeps the descriptor
    EXPECT_TRUE(isOpen(read));
    third.reset();
    EXPECT_FALSE(isOpen(read));
    EXPECT_FALSE(third.valid());
}

TEST(OwnedFd, ReleaseAndTakeMoveOwnershipAcrossPlainHandles) {
    auto [read, write] = freshPipe();
    std::intptr_t handle = 0;
    {
        OwnedFd owner(read);
        handle = owner.release();
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_TRUE(isOpen(read));

    // The portable classes keep a wide handle; taking it leaves the handle holding nothing.
    {
        OwnedFd taken = OwnedFd::take(handle);
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(taken.get(), read);
    }
    EXPECT_FALSE(isOpen(read));

    std::intptr_t empty = -1;
    EXPECT_FALSE(OwnedFd::take(empty).valid());

    OwnedFd replaced(write);
    auto [read2, write2] = freshPipe();
    replaced.reset(read2);
    EXPECT_FALSE(isOpen(write));
    EXPECT_TRUE(isOpen(read2));
    ::close(write2);
}

}  // namespace
}  // namespace zarvek
