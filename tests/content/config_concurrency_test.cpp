#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "content/config.h"

namespace zarvek {
namespace {

// The nickname and host patterns are shared by every thread that checks a name; the first use compiles
// them, and that first use may well happen on several threads at once.
TEST(CheckNickConcurrency, ManyThreadsShareThePatterns) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 300; ++i) {
                bool rp = (i + t) % 2 == 0;
                if (!CheckNick("Ivan_Zarvekov", rp).empty() || CheckNick("ivan", true).empty() ||
                    !validServerHost("s1.zarvek.example") || validServerHost("bad host")) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zarvek
