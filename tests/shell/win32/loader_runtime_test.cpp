// The MSVC runtime parts the shell supplies to the SDK's static WebView2 loader, called the way clang-cl's
// code calls them.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

extern "C" {
extern std::uintptr_t __security_cookie;
extern void* __guard_dispatch_icall_fptr;
// Gives the address of the calling thread's own epoch, so a caller can write it as well as read
// it.
int* zarvekThreadEpoch() noexcept;
void _Init_thread_header(int* once) noexcept;
void _Init_thread_footer(int* once) noexcept;
}

namespace zarvek {
namespace {

TEST(LoaderRuntime, TheStackCookieIsRandomAndTheCheckKeepsTheReturnValue) {
    EXPECT_NE(__security_cookie, 0x00002B992DDFA232ull) << "MSVC's default cookie was kept";
    EXPECT_NE(__security_cookie, 0u);
    // The cookie must fit in the low 48 bits: MSVC's x64 check also rejects a value whose top 16
    // bits are set.
    EXPECT_EQ(__security_cookie >> 48, 0u);
    // The check runs in an epilogue with the return value already in rax.
    std::uint64_t rax = 0;
    // The cookie goes in rcx, and a marker in rax shows whether the check disturbs it. Both are
    // listed as clobbered, so the compiler cannot place the cookie operand in rax, where the first
    // move would destroy it.
    asm volatile(
        "movq $0x1122334455667788, %%rax\n\t"
        "movq %1, %%rcx\n\t"
        "subq $40, %%rsp\n\t"
        "call __security_check_cookie\n\t"
        "addq $40, %%rsp\n\t"
        "movq %%rax, %0"
        : "=r"(rax)
        : "r"(__security_cookie)
        : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "memory", "cc");
    EXPECT_EQ(rax, 0x1122334455667788ull);
}

// Calls through the guard's pointer with the target in rax and the argument in rcx, so the
// argument registers stay as the target expects them.
std::uint64_t callThroughGuard(std::uint64_t (*target)(std::uint64_t), std::uint64_t argument) {
    std::uint64_t result = 0;
    asm volatile(
        "movq %1, %%rax\n\t"
        "movq %2, %%rcx\n\t"
        "subq $40, %%rsp\n\t"
        "call *__guard_dispatch_icall_fptr(%%rip)\n\t"
        "addq $40, %%rsp\n\t"
        "movq %%rax, %0"
        : "=r"(result)
        : "r"(target), "r"(argument)
        : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "memory", "cc");
    return result;
}

TEST(LoaderRuntime, TheCallGuardCallsItsTarget) {
    ASSERT_NE(__guard_dispatch_icall_fptr, nullptr);
    // For 14 the target gives 14 * 3 + 1 = 43, which shows that both the argument and the result
    // pass through intact.
    EXPECT_EQ(callThroughGuard([](std::uint64_t x) -> std::uint64_t { return x * 3 + 1; }, 14), 43u);
}

// What clang-cl emits for a local static, with the guard and the construction made visible.
void initOnce(int& guard, std::atomic<int>& constructions) {
    // A fresh guard of 0 is above a new thread's INT_MIN, and so is the -1 of a construction in
    // progress; both lead to the header, which leaves -1 only for the thread that must construct.
    if (guard > *zarvekThreadEpoch()) {
        _Init_thread_header(&guard);
        if (guard == -1) {
            constructions.fetch_add(1);
            _Init_thread_footer(&guard);
        }
    }
}

TEST(LoaderRuntime, TheThreadEpochIsOwnedByEachThread) {
    int here = 0;
    int there = 0;
    std::thread([&] { there = *zarvekThreadEpoch(); }).join();
    here = *zarvekThreadEpoch();
    EXPECT_EQ(there, INT_MIN) << "a new thread starts at the first epoch";
    *zarvekThreadEpoch() = 7;
    std::thread([&] { there = *zarvekThreadEpoch(); }).join();
    EXPECT_EQ(there, INT_MIN) << "one thread's epoch reached another";
    *zarvekThreadEpoch() = here;
}

TEST(LoaderRuntime, ALocalStaticIsBuiltOnceWhileThreadsRace) {
    for (int round = 0; round < 20; ++round) {
        int guard = 0;
        std::atomic<int> constructions = 0;
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                while (!go) {
                    std::this_thread::yield();
                }
                initOnce(guard, constructions);
                initOnce(guard, constructions);
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(constructions.load(), 1);
        EXPECT_GT(guard, INT_MIN);
        // This thread took no part in the race, so its epoch may still be behind the guard; the
        // header must then return without asking for another construction.
        initOnce(guard, constructions);
        EXPECT_EQ(constructions.load(), 1);
    }
}

}  // namespace
}  // namespace zarvek
