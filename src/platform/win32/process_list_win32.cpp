// The process list from a Toolhelp snapshot, each candidate's image path asked of the process itself.

#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <vector>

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

// The user a token runs as, as the system's variable-length record.
std::vector<BYTE> tokenUser(HANDLE token) {
    DWORD size = 0;
    // Asked for the size alone, the call fails by design and leaves the size it needs in `size`.
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        return {};
    }
    return user;
}

std::vector<BYTE> userOf(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    win32::KernelHandle owned(token);
    return tokenUser(token);
}

// Another user's processes are none of ours: a look-alike of theirs (on the same machine, in another
// session or run as another user) must not keep this user's launcher waiting for a game that is not
// this user's. The token says whose a process is; where ours cannot read it (a game of ours started
// elevated), the session it runs in does.
bool ours(HANDLE process, DWORD id) {
    static const std::vector<BYTE> mine = userOf(::GetCurrentProcess());
    const std::vector<BYTE> theirs = userOf(process);
    if (!mine.empty() && !theirs.empty()) {
        return ::EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                          reinterpret_cast<const TOKEN_USER*>(mine.data())->User.Sid) != FALSE;
    }
    DWORD session = 0;
    DWORD ownSession = 0;
    return ::ProcessIdToSessionId(id, &session) &&
           ::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession) && session == ownSession;
}

enum class Verdict { NotIt, Inside, Elsewhere, Unreadable };

Verdict inspect(DWORD id, const std::string& prefix) {
    win32::KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process.valid()) {
        // Ended after the snapshot (an invalid parameter), or not ours to look into: every process of
        // this user, elevated ones included, grants limited query rights to the user.
        return Verdict::NotIt;
    }
    if (!ours(process.get(), id)) {
        return Verdict::NotIt;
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
        // One of ours whose image cannot be read counts as running from there: better to wait for a game
        // that is not ours than to start a second one.
        Verdict v = inspect(entry.th32ProcessID, prefix);
        if (v == Verdict::Inside || v == Verdict::Unreadable) {
            return true;
        }
    }
    return false;
}

}  // namespace zarvek
