/*
 * Reports the current and the peak working set of the running process in whole KiB, or -1 when the
 * system does not tell.
 */
#include <windows.h>

#include <psapi.h>

#include "support/memory.h"

namespace zarvek::testing {

namespace {

PROCESS_MEMORY_COUNTERS counters() {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c)) {
        // A zero size marks the failure for both callers, since success leaves it nonzero.
        c.cb = 0;
    }
    return c;
}

}  // namespace

std::int64_t residentKiB() {
    const PROCESS_MEMORY_COUNTERS c = counters();
    return c.cb == 0 ? -1 : static_cast<std::int64_t>(c.WorkingSetSize / 1024);
}

std::int64_t peakResidentKiB() {
    const PROCESS_MEMORY_COUNTERS c = counters();
    return c.cb == 0 ? -1 : static_cast<std::int64_t>(c.PeakWorkingSetSize / 1024);
}

}  // namespace zarvek::testing
