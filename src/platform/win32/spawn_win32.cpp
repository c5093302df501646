#include "platform/win32/spawn_win32.h"

#include <windows.h>

#include <vector>

namespace zarvek::win32 {

ProcessStart createProcess(const std::filesystem::path& exe, const std::wstring& commandLine,
                           const std::filesystem::path& workDir, const std::wstring* environment,
                           std::uint32_t extraFlags) {
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // A console program gets a console of its own, hidden, rather than ours: it must not hold our output
    // open after we end (a reader of it would wait for the program). A windowed program ignores the flag.
    DWORD flags = CREATE_NO_WINDOW | extraFlags;
    if (environment != nullptr) {
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    const std::wstring folder = workDir.native();
    BOOL ok = ::CreateProcessW(exe.native().c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                               environment != nullptr ? const_cast<wchar_t*>(environment->c_str()) : nullptr,
                               folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    ProcessStart started;
    if (!ok) {
        started.error = ::GetLastError();
        return started;
    }
    ::CloseHandle(info.hThread);
    started.process = KernelHandle(info.hProcess);
    return started;
}

}  // namespace zarvek::win32
