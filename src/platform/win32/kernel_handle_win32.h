#pragma once
// The Windows half's own small tools: the system's wording of an error code, and an owned HANDLE.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvek::win32 {

// The system's sentence for a Win32 error code (GetLastError's kind), in UTF-8, without the final
// full stop and line break.
std::string errorText(std::uint32_t code);

// "what: <system sentence>" for the code.
Error systemError(std::string_view what, std::uint32_t code);

// A kernel object handle (HANDLE) closed with the object; null and INVALID_HANDLE_VALUE hold nothing.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(void* handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    void* get() const { return handle_; }
    bool valid() const;
    void reset();

  private:
    void* handle_ = nullptr;
};

}  // namespace zarvek::win32
