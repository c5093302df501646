#include "base/posix/owned_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zarvek {
namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// The owner's rules are the shared owner's (unique_handle_test); here, that they reach the system.
TEST(OwnedFd, ClosesARealDescriptorAndTakesNoFailedOpenForOne) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        OwnedFd read(ends[0]);
        OwnedFd write(ends[1]);
        EXPECT_TRUE(read.valid());
        read = std::move(write);
        EXPECT_FALSE(isOpen(ends[0]));
        EXPECT_TRUE(isOpen(ends[1]));
    }
    EXPECT_FALSE(isOpen(ends[1]));
    EXPECT_FALSE(OwnedFd(::open("/nonexistent/owned-fd", O_RDONLY | O_CLOEXEC)).valid());
}

}  // namespace
}  // namespace zarvek
