#include <windows.h>

#include <psapi.h>

#include "loadgen/api_load.h"

namespace zarvek::loadgen {

int openDescriptors() {
    DWORD handles = 0;
    // A running process always holds some handles: none counted means the system does not count them
    // (Wine answers 0).
    if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) {
        return -1;
    }
    return static_cast<int>(handles);
}

std::int64_t residentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return static_cast<std::int64_t>(counters.WorkingSetSize / 1024);
}

}  // namespace zarvek::loadgen
