/*
 * Reads this process's current and peak memory use from the kernel's text in /proc/self/status.
 */
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/memory.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
std::int64_t statusKiB(std::string_view field) {
    const std::string status = readAll("/proc/self/status");
    const std::size_t at = status.find(std::string(field) + ":");
    // For VmRSS, at + 5 + 1 is just past the colon; strtoll skips the blanks and stops at the
    // unit. -1 means no such field.
    return at == std::string::npos ? -1 : std::strtoll(status.c_str() + at + field.size() + 1, nullptr, 10);
}

}  // namespace

std::int64_t residentKiB() {
    return statusKiB("VmRSS");
}

std::int64_t peakResidentKiB() {
    return statusKiB("VmHWM");
}

}  // namespace zarvek::testing
