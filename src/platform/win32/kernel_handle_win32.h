#pragma once
// The Windows half's own small tools: an owned kernel handle, and the system's wording of an error code.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/file.h"
#include "base/win32/owned_handle.h"

namespace zarvek::win32 {

// The system's sentence for a Win32 error code (GetLastError's kind), in UTF-8.
inline std::string errorText(std::uint32_t code) {
    return systemErrorText(static_cast<int>(code));
}

// The error of a failed call with the code: short Russian words for a common failure, the system's own
// sentence kept for the log (the base layer's reading of error numbers).
inline Error reasonOf(std::uint32_t code) {
    return zarvek::systemError(static_cast<int>(code));
}

// "what: <reason>" for the code.
inline Error systemError(std::string_view what, std::uint32_t code) {
    return Error::wrapf(reasonOf(code), "{}: {}", what);
}

// A kernel object handle (HANDLE) closed with the object: the base layer's owner, under the name the
// platform's halves know it by.
using KernelHandle = OwnedHandle;

}  // namespace zarvek::win32
