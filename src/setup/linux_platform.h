#pragma once
// The installer's system side on Linux: the uninstall registration in the registry stand-in, desktop
// entries for the desktop and the applications menu, the launcher's lock, /proc for the game, and a
// detached shell for what must be deleted after the process has ended.

#include <filesystem>
#include <string>

#include "platform/deferred_removal.h"
#include "setup/registry_platform.h"

namespace zarvek::setup {

// Where things go; user() gives the current user's places, tests give folders of their own.
struct Places {
    std::filesystem::path registry;    // the root of the registry stand-in
    std::filesystem::path desktop;     // the desktop folder
    std::filesystem::path menu;        // the applications menu's folder
    std::filesystem::path icon;        // the file the shortcuts' picture is written to
    std::filesystem::path defaultDir;  // the default installation folder

    static Places user();
};

struct LinuxPlatformOptions {
    setup::Places Places = setup::Places::user();
    std::string LauncherLock;  // the name of the launcher's single-instance lock
    std::string Icon;          // the emblem's picture (PNG bytes); empty: shortcuts without a picture
    RemovalWaits Waits;
};

class LinuxPlatform final : public RegistryPlatform {
  public:
    explicit LinuxPlatform(LinuxPlatformOptions options);

    std::string DefaultDir() override;
    bool LauncherRunning() override;
    Status MakeShortcuts(const std::string& target, bool desktop, bool menu) override;
    void RemoveShortcuts() override;

  private:
    LinuxPlatformOptions opt_;
};

}  // namespace zarvek::setup
