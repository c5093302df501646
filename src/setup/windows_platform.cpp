#include "setup/windows_platform.h"

#include "base/file_io.h"
#include "base/path_text.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"
#include "platform/shortcuts.h"
#include "platform/win32/environment_win32.h"

namespace zarvek::setup {

WindowsPlaces WindowsPlaces::user() {
    WindowsPlaces p;
    p.registry = Registry::user().root();
    p.desktop = KnownFolders::desktop();
    p.programs = KnownFolders::programs();
    // The variable, not the known folder: a user who moved LocalAppData expects programs to follow it.
    std::filesystem::path local(win32::environmentVariable(L"LocalAppData"));
    if (local.empty()) {
        local = KnownFolders::home();
    }
    p.defaultDir = local / L"Programs" / L"ZARVEK PROJECT";
    return p;
}

WindowsPlatform::WindowsPlatform(WindowsPlatformOptions options)
    : RegistryPlatform(options.Places.registry, options.Waits), opt_(std::move(options)) {}

std::string WindowsPlatform::DefaultDir() {
    return pathToUtf8(opt_.Places.defaultDir);
}

bool WindowsPlatform::LauncherRunning() {
    // A named mutex lives in no folder: the name alone says which lock is meant.
    return !opt_.LauncherMutex.empty() && namedLockHeld({}, opt_.LauncherMutex);
}

Status WindowsPlatform::MakeShortcuts(const std::string& target, bool desktop, bool menu) {
    Shortcut shortcut;
    shortcut.target = pathFromUtf8(target);
    shortcut.name = std::string(kShortcutName);
    shortcut.comment = std::string(kShortcutDescription);
    const std::filesystem::path file = pathFromUtf8(shortcutFileName(shortcut.name));
    Status remembered;
    // A folder where only the Internet shortcut could be written counts as done: writeShortcut reports
    // only a folder where neither could be made.
    for (const auto& [folder, wanted] :
         {std::pair{opt_.Places.desktop, desktop}, {opt_.Places.programs, menu}}) {
        if (!wanted || folder.empty()) {
            continue;
        }
        if (auto written = writeShortcut(folder / file, shortcut, false); !written && remembered) {
            remembered = written;
        }
    }
    return remembered;
}

void WindowsPlatform::RemoveShortcuts() {
    std::filesystem::path link = pathFromUtf8(shortcutFileName(std::string(kShortcutName)));
    std::filesystem::path internet = link;
    internet.replace_extension(L".url");
    // Every error is passed over: a shortcut already gone, or one the user keeps, does not stop the removal.
    for (const auto& folder : {opt_.Places.desktop, opt_.Places.programs}) {
        if (folder.empty()) {
            continue;
        }
        for (const auto& file : {link, internet}) {
            (void)removeFile(folder / file);
        }
    }
}

}  // namespace zarvek::setup
