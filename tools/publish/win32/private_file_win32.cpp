/*
 * Replaces a file's access list with a single full-access entry for the user this process runs as.
 * The user's SID is read from the process token, a new list is built around it, and that list is
 * set on the file by its path. A failed step ends the work with an error that names the system
 * call and its code.
 */
#include <windows.h>

#include <aclapi.h>

#include <vector>

#include <fmt/format.h>

#include "base/path_text.h"
#include "private_file.h"

namespace zarvek::publish {

namespace {

Error systemError(const char* what, DWORD code, const std::filesystem::path& path) {
    return Error(
        fmt::format("не удалось закрыть доступ к файлу {} ({}): ошибка {}", pathToUtf8(path), what, code));
}

}  // namespace

Status restrictToOwner(const std::filesystem::path& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return fail(systemError("OpenProcessToken", GetLastError(), path));
    }
    DWORD size = 0;
    // Called without a buffer only to learn the size, because a SID varies in length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    // Taken before CloseHandle, which may change the last error.
    const DWORD tokenError = GetLastError();
    CloseHandle(token);
    if (!known) {
        return fail(systemError("GetTokenInformation", tokenError, path));
    }

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // Points into the user buffer, which must stay alive until the list is built.
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL acl = nullptr;
    // No old list is passed in, so the new one holds this entry alone.
    if (DWORD made = SetEntriesInAclW(1, &access, nullptr, &acl); made != ERROR_SUCCESS) {
        return fail(systemError("SetEntriesInAclW", made, path));
    }
    // Protected: the folder's inheritable entries no longer apply to the file.
    std::wstring name = path.native();
    const DWORD set = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, acl, nullptr);
    // SetEntriesInAclW allocated the list; it is freed on success and failure alike.
    LocalFree(acl);
    if (set != ERROR_SUCCESS) {
        return fail(systemError("SetNamedSecurityInfoW", set, path));
    }
    return {};
}

}  // namespace zarvek::publish
