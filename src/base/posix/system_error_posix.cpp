#include <system_error>

#include "base/file.h"

namespace zarvek {

std::string systemErrorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

std::optional<std::errc> systemErrorCondition(int code) {
    // The error numbers are the conditions themselves here.
    return static_cast<std::errc>(code);
}

std::string systemErrorText(const std::error_code& code) {
    return code.message();
}

}  // namespace zarvek
