#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/win32/wide.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/win32/environment_win32.h"
#include "platform/win32/spawn_win32.h"

namespace zarvek {

namespace {

// ERROR_ELEVATION_REQUIRED, which not every SDK's headers name.
constexpr DWORD kElevationRequired = 740;

// The shell's verb on a file, a folder or an address, with a normal window, without waiting.
Status shellExecute(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
                    const std::wstring& folder) {
    // The shell may hand the work to COM objects, which want an apartment on the calling thread; a thread
    // that already has one of the other kind keeps it.
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    BOOL ok = ::ShellExecuteExW(&info);
    DWORD error = ok ? 0 : ::GetLastError();
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    if (!ok) {
        return fail(win32::reasonOf(error));
    }
    return {};
}

}  // namespace

Status startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir) {
    auto started = win32::createProcess(exe, win32::wide(commandLine(exe, args)), workDir, nullptr);
    if (started.error == kElevationRequired) {
        // A program that asks for administrator rights starts only through the shell, which asks the user.
        return shellExecute(L"open", exe.native(), win32::wide(joinArguments(args)), workDir.native());
    }
    if (started.error != 0) {
        return fail(win32::reasonOf(started.error));
    }
    return {};  // the process handle is let go with `started`; nobody waits for the program
}

struct StartedProgram::State {
    win32::KernelHandle process;
};

std::optional<int> StartedProgram::exitCode() const {
    if (!state_ || !state_->process.valid() ||
        ::WaitForSingleObject(state_->process.get(), 0) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(state_->process.get(), &code)) {
        return std::nullopt;
    }
    return static_cast<int>(code);
}

Result<StartedProgram> startWatched(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                    const std::filesystem::path& workDir) {
    auto started = win32::createProcess(exe, win32::wide(commandLine(exe, args)), workDir, nullptr);
    if (started.error == kElevationRequired) {
        ZTRY(shellExecute(L"open", exe.native(), win32::wide(joinArguments(args)), workDir.native()));
        return StartedProgram();  // the shell keeps the process to itself
    }
    if (started.error != 0) {
        return fail(win32::reasonOf(started.error));
    }
    auto state = std::make_shared<StartedProgram::State>();
    state->process = std::move(started.process);
    return StartedProgram(std::move(state));
}

Result<int> runAndWait(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       Duration wait) {
    const std::string program = pathToUtf8(exe);
    auto started = win32::createProcess(exe, win32::wide(commandLine(exe, args)), {}, nullptr);
    if (started.error != 0) {
        return fail(win32::systemError(program, started.error));
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    DWORD timeout = ms <= 0 ? 0 : ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
    DWORD waited = ::WaitForSingleObject(started.process.get(), timeout);
    if (waited != WAIT_OBJECT_0) {
        ::TerminateProcess(started.process.get(), 1);
        ::WaitForSingleObject(started.process.get(), INFINITE);
        return fail(Error(fmt::format("{} не завершилась вовремя", program)));
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(started.process.get(), &code)) {
        return fail(win32::systemError(program, ::GetLastError()));
    }
    return static_cast<int>(code);
}

std::filesystem::path findOnPath(std::string_view name) {
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) {
        return {};
    }
    const std::wstring path = win32::environmentVariable(L"PATH");
    // A program is asked for by its name, with or without the ".exe" that Windows programs carry.
    std::vector<std::filesystem::path> names{pathFromUtf8(name)};
    if (!names.front().has_extension()) {
        names.push_back(pathFromUtf8(std::string(name) + ".exe"));
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t cut = path.find(L';', start);
        if (cut == std::wstring::npos) {
            cut = path.size();
        }
        std::wstring folder = path.substr(start, cut - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (!folder.empty()) {
            for (const auto& n : names) {
                std::filesystem::path candidate = std::filesystem::path(folder) / n;
                std::error_code ec;
                if (std::filesystem::is_regular_file(candidate, ec)) {
                    return candidate;
                }
            }
        }
        start = cut + 1;
    }
    return {};
}

Status openInExplorer(const std::filesystem::path& path) {
    wchar_t windows[MAX_PATH + 1];
    UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) {
        return fail(win32::reasonOf(::GetLastError()));
    }
    const std::filesystem::path explorer = std::filesystem::path(std::wstring(windows, n)) / L"explorer.exe";
    const std::string target = pathToUtf8(path.lexically_normal().make_preferred());
    auto started = win32::createProcess(explorer, win32::wide(commandLine(explorer, {target})), {}, nullptr);
    if (started.error != 0) {
        return fail(win32::reasonOf(started.error));
    }
    return {};
}

Status openInBrowser(const std::string& url) {
    return shellExecute(L"open", win32::wide(url), {}, {});
}

}  // namespace zarvek
