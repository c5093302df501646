#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.h"
#include "platform/win32/environment_win32.h"

namespace zarvek {

namespace {

// The user's folder of that id as the shell reports it, with no flags; empty when it cannot say.
std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::filesystem::path folder;
    if (SUCCEEDED(hr) && path != nullptr) {
        folder = std::filesystem::path(std::wstring(path));
    }
    ::CoTaskMemFree(path);  // owed even when the call failed
    return folder;
}

}  // namespace

std::filesystem::path KnownFolders::home() {
    if (auto p = knownFolder(FOLDERID_Profile); !p.empty()) {
        return p;
    }
    return std::filesystem::path(win32::environmentVariable(L"USERPROFILE"));
}

std::filesystem::path KnownFolders::roamingAppData() {
    return knownFolder(FOLDERID_RoamingAppData);
}

std::filesystem::path KnownFolders::documents() {
    return knownFolder(FOLDERID_Documents);
}

std::filesystem::path KnownFolders::desktop() {
    return knownFolder(FOLDERID_Desktop);
}

std::filesystem::path KnownFolders::localAppData() {
    return knownFolder(FOLDERID_LocalAppData);
}

std::filesystem::path KnownFolders::programs() {
    return knownFolder(FOLDERID_Programs);
}

std::filesystem::path defaultGameDir() {
    std::wstring drive = win32::environmentVariable(L"SystemDrive");
    if (drive.empty()) {
        drive = L"C:";
    }
    return std::filesystem::path(drive + L"\\") / L"Games" / L"ZARVEK PROJECT";
}

}  // namespace zarvek
