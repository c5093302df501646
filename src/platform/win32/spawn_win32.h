#pragma once
// The one way this half of the platform layer creates a process.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/win32/kernel_handle_win32.h"

namespace zarvek::win32 {

struct ProcessStart {
    std::uint32_t error = 0;  // the system's error code; 0 when the process runs
    KernelHandle process;
};

// Creates `exe` with the whole `commandLine` (its first element the program), in `workDir` (empty: ours),
// with `environment` (null: ours; else "NAME=value" texts each ended by a NUL, the string's own final NUL
// ending the block), inheriting no handle of ours, a console program with a hidden console of its own.
// `extraFlags` are added to the creation flags.
ProcessStart createProcess(const std::filesystem::path& exe, const std::wstring& commandLine,
                           const std::filesystem::path& workDir, const std::wstring* environment,
                           std::uint32_t extraFlags = 0);

}  // namespace zarvek::win32
