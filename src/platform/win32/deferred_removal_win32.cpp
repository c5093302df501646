// The deferred removal by a hidden cmd.exe: the script's text names no path, only the variables
// %ZARVEK_RM0%, %ZARVEK_RM1%, ... of its environment, which cmd.exe expands as it reads each command.

#include <windows.h>

#include <cmath>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/win32/wide.h"
#include "platform/deferred_removal.h"
#include "platform/win32/environment_win32.h"
#include "platform/win32/spawn_win32.h"

namespace zarvek {

namespace {

// ping sends its echoes one second apart, so n echoes wait about n - 1 seconds.
int pingCount(Duration wait) {
    double seconds = wait.count() > 0 ? static_cast<double>(wait.count()) / 1e9 : 0.0;
    return static_cast<int>(std::ceil(seconds)) + 1;
}

// Each command in parentheses: cmd.exe takes everything after an "if" up to the end of the line as its
// body, so without them a path that is already gone would skip every command after its own.
std::string command(RemovalKind kind, std::size_t n) {
    // Always in double quotes, so blanks and the characters cmd.exe treats as its own stay in the path.
    const std::string var = fmt::format("\"%ZARVEK_RM{}%\"", n);
    switch (kind) {
        case RemovalKind::File:
            return fmt::format("(if exist {0} del /f /q {0})", var);
        case RemovalKind::Tree:
            return fmt::format("(if exist {0} rmdir /s /q {0})", var);
        case RemovalKind::EmptyFolder:
            return fmt::format("(if exist {0} rmdir {0})", var);
    }
    return "rem";
}

bool fitsTheScript(const std::filesystem::path& path) {
    return path.is_absolute() && !deferredRemovalBadChar(pathToUtf8(path));
}

}  // namespace

std::optional<char> deferredRemovalBadChar(std::string_view path) {
    // What would end the quotes around a path, or the command itself, once cmd.exe has put the path in.
    const std::size_t at = path.find_first_of(std::string_view("\"\r\n\0", 4));
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return path[at];
}

std::string deferredRemovalScript(const std::vector<RemovalKind>& kinds, RemovalWaits waits) {
    std::string pass;
    for (std::size_t n = 0; n < kinds.size(); ++n) {
        if (n > 0) {
            pass += " & ";
        }
        pass += command(kinds[n], n);
    }
    return fmt::format("ping -n {} 127.0.0.1 >nul & {} & ping -n {} 127.0.0.1 >nul & {}",
                       pingCount(waits.first), pass, pingCount(waits.second), pass);
}

Status startDeferredRemoval(const std::vector<Removal>& removals, RemovalWaits waits) {
    std::vector<RemovalKind> kinds;
    std::vector<std::wstring> entries;
    for (std::size_t n = 0; n < removals.size(); ++n) {
        if (!fitsTheScript(removals[n].path)) {
            return fail("отложенное удаление: недопустимый путь");
        }
        kinds.push_back(removals[n].kind);
        // Cleaned, with Windows separators only: del and rmdir read a slash as the start of a switch.
        const std::filesystem::path cleaned = removals[n].path.lexically_normal().make_preferred();
        entries.push_back(win32::wide(fmt::format("ZARVEK_RM{}=", n)) + cleaned.native());
    }
    if (kinds.empty()) {
        return {};
    }
    wchar_t system[MAX_PATH + 1];
    UINT size = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    if (size == 0 || size > MAX_PATH) {
        return fail(win32::reasonOf(::GetLastError()));
    }
    const std::filesystem::path folder(std::wstring(system, size));
    // AutoRun commands off, delayed expansion off whatever the user's registry says (a "!" in a path would
    // otherwise be taken as a variable's mark), outer quotes stripped, run and end.
    const std::wstring line =
        L"cmd.exe /d /v:off /s /c \"" + win32::wide(deferredRemovalScript(kinds, waits)) + L"\"";
    // An inherited variable of that name must not stand in for one of ours.
    const std::wstring environment = win32::environmentBlockWith(L"ZARVEK_RM", entries);
    // From the system folder, so that no folder it removes is its working folder.
    auto started = win32::createProcess(folder / L"cmd.exe", line, folder, &environment);
    if (started.error != 0) {
        return fail(win32::reasonOf(started.error));
    }
    return {};
}

}  // namespace zarvek
