/*
 * Shows the system's folder picker and returns the chosen path. run() blocks until the dialog
 * closes, and meanwhile open_ lets cancel() reach it. A cancelled dialog is a success with an
 * empty string, while a failed call is an Error. COM must already be initialized on the thread
 * that calls run().
 */
#include "shell/win32/folder_dialog.h"

#include <windows.h>

#include <shobjidl.h>

#include <fmt/format.h>

#include "base/file.h"
#include "base/win32/wide.h"

namespace zarvek::win32 {

namespace {

template <class T>
void release(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

Error dialogError(const char* what, HRESULT hr) {
    return Error(fmt::format("диалог выбора папки: {}: {} (0x{:08X})", what,
                             systemErrorText(static_cast<int>(hr)), static_cast<unsigned>(hr)));
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<std::string> FolderDialog::run(void* owner, const std::string& title, const std::string& start) {
    IFileOpenDialog* dialog = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog));
    if (FAILED(hr)) {
        return fail(dialogError("не создан", hr));
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The dialog's default options are kept and added to. FOS_FORCEFILESYSTEM limits the choice to
    // items with a file system path, which SIGDN_FILESYSPATH below needs, and FOS_NOCHANGEDIR
    // keeps the process's working directory.
    dialog->SetOptions(
        (options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR) &
        ~FOS_FORCESHOWHIDDEN);
    const std::wstring wideTitle = wide(title);
    dialog->SetTitle(wideTitle.c_str());
    const std::wstring wideStart = wide(start);
    // A start folder that is empty, missing or unusable is no error; the dialog then picks its own
    // starting place.
    if (!wideStart.empty() && isFolder(wideStart)) {
        IShellItem* folder = nullptr;
        if (SUCCEEDED(SHCreateItemFromParsingName(wideStart.c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(&folder)))) {
            dialog->SetFolder(folder);
            release(folder);
        }
    }
    // open_ holds no reference of its own, so it is set only around Show and is null again before
    // the dialog is released.
    open_ = dialog;
    hr = dialog->Show(static_cast<HWND>(owner));
    open_ = nullptr;
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        release(dialog);
        return std::string();
    }
    if (FAILED(hr)) {
        release(dialog);
        return fail(dialogError("не открылся", hr));
    }
    IShellItem* chosen = nullptr;
    hr = dialog->GetResult(&chosen);
    release(dialog);
    if (FAILED(hr)) {
        return fail(dialogError("выбор не прочитан", hr));
    }
    wchar_t* path = nullptr;
    hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path);
    release(chosen);
    if (FAILED(hr) || path == nullptr) {
        return fail("выбранная папка недоступна");
    }
    std::string folder = narrow(path);
    // The path was allocated by COM for the caller, so it is freed here, once narrow() has made
    // the string.
    CoTaskMemFree(path);
    return folder;
}

// Closes with the same code the user's own cancel gives, so run() returns an empty string either
// way. Does nothing when no dialog is showing.
void FolderDialog::cancel() {
    if (open_ != nullptr) {
        static_cast<IFileOpenDialog*>(open_)->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
    }
}

}  // namespace zarvek::win32
