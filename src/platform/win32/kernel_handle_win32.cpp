#include "platform/win32/kernel_handle_win32.h"

#include <windows.h>

namespace zarvek::win32 {

KernelHandle& KernelHandle::operator=(KernelHandle&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

bool KernelHandle::valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

void KernelHandle::reset() {
    if (valid()) {
        ::CloseHandle(handle_);
    }
    handle_ = nullptr;
}

}  // namespace zarvek::win32
