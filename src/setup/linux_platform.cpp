/*
 * Supplies the Linux side of an installation: its places, the check for an open launcher, and the
 * shortcuts with their picture. The folders come from Places, and an empty desktop or menu folder
 * means that shortcut is passed over. MakeShortcuts and RemoveShortcuts build the file name from
 * the same constant, which is how removal finds what was written.
 */
#include "setup/linux_platform.h"

#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"
#include "platform/shortcuts.h"

namespace zarvek::setup {

Places Places::user() {
    Places p;
    p.registry = Registry::user().root();
    p.desktop = KnownFolders::desktop();
    p.menu = KnownFolders::programs();
    p.icon = KnownFolders::localAppData() / "icons" / "zarvek-project.png";
    p.defaultDir = KnownFolders::localAppData() / "Programs" / "ZARVEK PROJECT";
    return p;
}

// The base class takes its copies from options before opt_ moves it away; bases are initialised
// first, whatever the order written here.
LinuxPlatform::LinuxPlatform(LinuxPlatformOptions options)
    : RegistryPlatform(options.Places.registry, options.Waits), opt_(std::move(options)) {}

std::string LinuxPlatform::DefaultDir() {
    return pathToUtf8(opt_.Places.defaultDir);
}

bool LinuxPlatform::LauncherRunning() {
    auto dir = instanceDir();
    // Without an instance folder or a lock name the answer is "not running".
    return dir && !opt_.LauncherLock.empty() && namedLockHeld(*dir, opt_.LauncherLock);
}

Status LinuxPlatform::MakeShortcuts(const std::string& target, bool desktop, bool menu) {
    Shortcut shortcut;
    shortcut.target = pathFromUtf8(target);
    shortcut.name = std::string(kShortcutName);
    shortcut.comment = std::string(kShortcutDescription);
    if (!opt_.Icon.empty()) {
        // A shortcut without its picture still starts the launcher, so a failure here is not reported.
        if (writeFileAtomic(opt_.Places.icon, opt_.Icon)) {
            // Set only after the picture is written, so a shortcut never names a picture that
            // failed to be saved.
            shortcut.icon = opt_.Places.icon;
        }
    }
    const std::filesystem::path file = pathFromUtf8(shortcutFileName(shortcut.name));
    Status remembered;
    auto make = [&](const std::filesystem::path& folder, bool wanted, bool executable) {
        if (!wanted || folder.empty()) {
            return;
        }
        // Keeps the first failure only: once remembered holds an error, later ones are dropped. A
        // failed desktop shortcut therefore does not stop the menu one from being tried.
        if (auto written = writeShortcut(folder / file, shortcut, executable); !written && remembered) {
            remembered = written;
        }
    };
    make(opt_.Places.desktop, desktop, true);
    make(opt_.Places.menu, menu, false);
    return remembered;
}

void LinuxPlatform::RemoveShortcuts() {
    const std::filesystem::path file = pathFromUtf8(shortcutFileName(std::string(kShortcutName)));
    // Every error is passed over: a shortcut already gone, or one the user keeps, does not stop the removal.
    for (const auto& folder : {opt_.Places.desktop, opt_.Places.menu}) {
        // Joined to an empty folder, the bare file name would be looked up in the current
        // directory.
        if (!folder.empty()) {
            (void)removeFile(folder / file);
        }
    }
    if (!opt_.Places.icon.empty()) {
        (void)removeFile(opt_.Places.icon);  // as with the shortcuts, a failure is passed over
    }
}

}  // namespace zarvek::setup
