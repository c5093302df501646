/*
 * Loads a saved shortcut through the shell's COM objects and copies its target, working directory,
 * description and icon into a LinkContent. An empty result means that the link object could not be
 * made or the file could not be loaded. A single field that cannot be read does not fail the call:
 * it keeps its default.
 */
#include "support/win32/shell_link.h"

#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "base/win32/wide.h"

namespace zarvek::testing {

std::optional<LinkContent> readShellLink(const std::filesystem::path& file) {
    std::optional<LinkContent> content;
    HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.native().c_str(), STGM_READ))) {
        wchar_t text[MAX_PATH * 2];
        LinkContent c;
        PIDLIST_ABSOLUTE item = nullptr;
        if (SUCCEEDED(link->GetIDList(&item)) && item != nullptr) {
            if (::SHGetPathFromIDListW(item, text)) {
                c.target = win32::narrow(text);
            }
            ::CoTaskMemFree(item);
        }
        if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH * 2))) {
            c.workDir = win32::narrow(text);
        }
        if (SUCCEEDED(link->GetDescription(text, MAX_PATH * 2))) {
            c.description = win32::narrow(text);
        }
        if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH * 2, &c.iconIndex))) {
            c.icon = win32::narrow(text);
        }
        content = c;
    }
    if (persist != nullptr) {
        persist->Release();
    }
    if (link != nullptr) {
        link->Release();
    }
    // Only a successful CoInitializeEx is balanced here; S_FALSE, for a thread that was already
    // initialized, counts as success too. This comes after both releases because COM must still be
    // up while its objects are let go.
    if (SUCCEEDED(init)) {
        ::CoUninitialize();
    }
    return content;
}

}  // namespace zarvek::testing
