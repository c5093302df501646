// The process list from a Toolhelp snapshot, each candidate's image path asked of the process itself.

#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include "base/case_fold.h"
#include "base/path_text.h"
#include "base/win32/wide.h"
#include "platform/process.h"
#include "platform/win32/kernel_handle_win32.h"

namespace zarvek {

namespace {

constexpr DWORD kImagePathLimit = 1024;

std::string foldCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    text::appendFolded(out, s);
    return out;
}

// A path cleaned of redundant separators and dot elements, with Windows separators, folded.
std::string foldedPath(const std::filesystem::path& path) {
    return foldCase(pathToUtf8(path.lexically_normal().make_preferred()));
}

enum class Verdict { NotIt, Inside, Elsewhere, Unreadable };

Verdict inspect(DWORD id, const std::string& prefix) {
    win32::KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process.valid()) {
        // The system's answer for an id that names no process any more: it ended after the snapshot.
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? Verdict::NotIt : Verdict::Unreadable;
    }
    DWORD code = 0;
    if (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) {
        return Verdict::NotIt;  // ended, kept only by someone's handle
    }
    wchar_t image[kImagePathLimit + 1];
    DWORD size = kImagePathLimit + 1;
    if (!::QueryFullProcessImageNameW(process.get(), 0, image, &size)) {
        return Verdict::Unreadable;
    }
    return foldedPath(std::filesystem::path(std::wstring(image, size))).starts_with(prefix)
               ? Verdict::Inside
               : Verdict::Elsewhere;
}

}  // namespace

bool processRunning(std::string_view name, const std::filesystem::path& dir) {
    if (name.empty()) {
        return false;
    }
    win32::KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        return false;
    }
    const std::string wanted = foldCase(name);
    std::string prefix = foldedPath(dir);
    while (!prefix.empty() && prefix.back() == '\\') {
        prefix.pop_back();
    }
    prefix += '\\';
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (foldCase(win32::narrow(entry.szExeFile)) != wanted) {
            continue;
        }
        // One of that name that cannot be looked into counts as running from there: better to wait for a
        // game that is not ours than to start a second one.
        Verdict v = inspect(entry.th32ProcessID, prefix);
        if (v == Verdict::Inside || v == Verdict::Unreadable) {
            return true;
        }
    }
    return false;
}

}  // namespace zarvek
