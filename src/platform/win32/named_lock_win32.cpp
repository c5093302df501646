// The launcher's lock as a named mutex of the user's session: the system deletes it with its last handle,
// however the holder ends.

#include <windows.h>

#include <utility>

#include <fmt/format.h>

#include "base/win32/wide.h"
#include "platform/named_lock.h"
#include "platform/win32/kernel_handle_win32.h"

namespace zarvek {

namespace {

// The session's namespace: another user logged on at the same time has a lock of their own.
Result<std::wstring> mutexName(std::string_view name) {
    if (name.empty() || name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
        return fail(fmt::format("недопустимое имя блокировки: {}", name));
    }
    return L"Local\\" + win32::wide(name);
}

}  // namespace

Result<std::filesystem::path> instanceDir() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) {
        return fail(win32::systemError("временная папка недоступна", ::GetLastError()));
    }
    return std::filesystem::path(std::wstring(temp, n));
}

Result<std::optional<NamedLock>> NamedLock::tryAcquire(const std::filesystem::path& /*dir*/,
                                                       std::string_view name) {
    const std::wstring wanted = ZTRY(mutexName(name));
    win32::KernelHandle mutex(::CreateMutexW(nullptr, FALSE, wanted.c_str()));
    if (!mutex.valid()) {
        return fail(win32::systemError(fmt::format("не удалось занять {}", name), ::GetLastError()));
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        // Opened the holder's mutex instead of creating one: this handle holds nothing of ours.
        return std::optional<NamedLock>();
    }
    return std::optional<NamedLock>(NamedLock(reinterpret_cast<Handle>(mutex.release())));
}

// The last handle takes the mutex with it.
NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        win32::KernelHandle::take(handle_).reset();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
}

NamedLock::~NamedLock() {
    win32::KernelHandle::take(handle_).reset();
}

bool namedLockHeld(const std::filesystem::path& /*dir*/, std::string_view name) {
    auto wanted = mutexName(name);
    if (!wanted) {
        return false;
    }
    // The right to wait on it is the least that opens it; the probe itself holds nothing.
    return win32::KernelHandle(::OpenMutexW(SYNCHRONIZE, FALSE, wanted->c_str())).valid();
}

}  // namespace zarvek
