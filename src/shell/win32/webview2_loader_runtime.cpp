// The parts of Microsoft's C++ runtime that the SDK's static WebView2 loader (built with clang-cl) expects
// of the program it is linked into: the stack cookie, the indirect-call guard, thread-safe local statics
// and four operator new/delete forms under their MSVC names. scripts/check-webview2-loader.sh lists what the
// loader leaves undefined, so that a new SDK that needs more is noticed before it links.
//
// The static loader is used, not a loader of our own, because it keeps Microsoft's own search for the
// runtime (channels, group policies, the WEBVIEW2_* variables) and the runtime's entry point, which is not
// documented; WebView2Loader.dll would have to lie beside the program.

#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {

// MSVC's default value; replaced by a random one before anything of the loader runs.
std::uintptr_t __security_cookie = 0x00002B992DDFA232ull;

void* zarvekNewNothrow(std::size_t size, const void*) noexcept;
void* zarvekNewArray(std::size_t size) noexcept;
void zarvekDeleteSized(void* p, std::size_t) noexcept;
void zarvekDeleteArray(void* p) noexcept;
[[noreturn]] void zarvekStackCookieBroken() noexcept;
int* zarvekThreadEpoch() noexcept;
void _Init_thread_header(int* once) noexcept;
void _Init_thread_footer(int* once) noexcept;
}

// In assembly what must keep every register (the cookie check runs in the epilogue, after the return value is
// in place; the call guard jumps to the target in rax) and what must sit in the loader's own thread-local
// section: the per-thread epoch of the local statics, which the loader reads through _tls_index and a
// section-relative offset. The thread-local template runs from _tls_start to _tls_end of the C runtime;
// ".tls$ZAR" sorts between them.
asm(R"(
    .text
    .globl __security_check_cookie
__security_check_cookie:
    cmpq __security_cookie(%rip), %rcx
    jne 1f
    ret
1:  jmp zarvekStackCookieBroken

zarvekGuardDispatch:
    jmp *%rax

    .globl zarvekThreadEpoch
zarvekThreadEpoch:
    movl _tls_index(%rip), %ecx
    movq %gs:0x58, %rax
    movq (%rax,%rcx,8), %rax
    movl zarvekEpochOffset(%rip), %ecx
    addq %rcx, %rax
    ret

    .globl "??2@YAPEAX_KAEBUnothrow_t@std@@@Z"
"??2@YAPEAX_KAEBUnothrow_t@std@@@Z":
    jmp zarvekNewNothrow
    .globl "??_U@YAPEAX_K@Z"
"??_U@YAPEAX_K@Z":
    jmp zarvekNewArray
    .globl "??3@YAXPEAX_K@Z"
"??3@YAXPEAX_K@Z":
    jmp zarvekDeleteSized
    .globl "??_V@YAXPEAX@Z"
"??_V@YAXPEAX@Z":
    jmp zarvekDeleteArray

    .section .rdata,"dr"
    .globl "?nothrow@std@@3Unothrow_t@1@B"
"?nothrow@std@@3Unothrow_t@1@B":
    .byte 0
    .p2align 3
    .globl __guard_dispatch_icall_fptr
__guard_dispatch_icall_fptr:
    .quad zarvekGuardDispatch
    .p2align 2
zarvekEpochOffset:
    .secrel32 _Init_thread_epoch

    .section .tls$ZAR,"dw"
    .p2align 2
    .globl _Init_thread_epoch
_Init_thread_epoch:
    .long 0x80000000
)");

namespace {

// A guard of a local static holds 0 before, -1 during and the epoch of its end after its initialisation.
constexpr int kUninitialized = 0;
constexpr int kBeingInitialized = -1;

SRWLOCK staticsLock = SRWLOCK_INIT;
CONDITION_VARIABLE staticsDone = CONDITION_VARIABLE_INIT;
int globalEpoch = INT_MIN;  // guarded by staticsLock

// Every start-up gets its own cookie, so that an overwritten frame cannot guess it.
__attribute__((constructor)) void randomizeStackCookie() {
    std::uintptr_t cookie = 0;
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&cookie), sizeof cookie,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        cookie = static_cast<std::uintptr_t>(now.QuadPart) ^ (GetCurrentProcessId() * 0x9E3779B97F4A7C15ull) ^
                 reinterpret_cast<std::uintptr_t>(&cookie);
    }
    // The top 16 bits stay zero as in MSVC's own cookie, and the default value is never kept.
    cookie &= 0x0000FFFFFFFFFFFFull;
    if (cookie == 0 || cookie == 0x00002B992DDFA232ull) {
        cookie ^= 0x0000C0DEC0FFEE11ull;
    }
    __security_cookie = cookie;
}

}  // namespace

extern "C" {

void zarvekStackCookieBroken() noexcept {
    // A broken frame: nothing of this process can be trusted any more, so it ends at once.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    std::abort();
}

void* zarvekNewNothrow(std::size_t size, const void*) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void* zarvekNewArray(std::size_t size) noexcept {
    // The loader is built without exceptions: a failed allocation of this form ends the program.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        std::abort();
    }
    return p;
}

void zarvekDeleteSized(void* p, std::size_t) noexcept {
    std::free(p);
}

void zarvekDeleteArray(void* p) noexcept {
    std::free(p);
}

void _Init_thread_header(int* once) noexcept {
    AcquireSRWLockExclusive(&staticsLock);
    if (*once == kUninitialized) {
        *once = kBeingInitialized;
    } else {
        while (*once == kBeingInitialized) {
            SleepConditionVariableSRW(&staticsDone, &staticsLock, INFINITE, 0);
            if (*once == kUninitialized) {
                // The other thread gave up: this one initialises.
                *once = kBeingInitialized;
                ReleaseSRWLockExclusive(&staticsLock);
                return;
            }
        }
        *zarvekThreadEpoch() = globalEpoch;
    }
    ReleaseSRWLockExclusive(&staticsLock);
}

void _Init_thread_footer(int* once) noexcept {
    AcquireSRWLockExclusive(&staticsLock);
    ++globalEpoch;
    *once = globalEpoch;
    *zarvekThreadEpoch() = globalEpoch;
    ReleaseSRWLockExclusive(&staticsLock);
    WakeAllConditionVariable(&staticsDone);
}
}
