#pragma once
// The installer's system side on Windows: the uninstall registration under HKEY_CURRENT_USER, shell links
// (or Internet shortcuts where the shell makes none) on the desktop and in the Start menu, the launcher's
// named mutex, the process list for the game, and a hidden cmd.exe for what must be deleted after the
// process has ended. Everything is the current user's, so nothing needs administrator rights.

#include <filesystem>
#include <string>

#include "platform/deferred_removal.h"
#include "setup/registry_platform.h"

namespace zarvek::setup {

// Where things go; user() gives the current user's places, tests give folders and a key of their own.
struct WindowsPlaces {
    std::filesystem::path registry;    // the key below HKEY_CURRENT_USER the registration lives under
    std::filesystem::path desktop;     // the desktop folder; empty: no shortcut there
    std::filesystem::path programs;    // the Start menu's programs folder; empty: no shortcut there
    std::filesystem::path defaultDir;  // the default installation folder

    static WindowsPlaces user();
};

struct WindowsPlatformOptions {
    WindowsPlaces Places = WindowsPlaces::user();
    std::string LauncherMutex;  // the name of the mutex a running launcher holds
    RemovalWaits Waits;
};

class WindowsPlatform final : public RegistryPlatform {
  public:
    explicit WindowsPlatform(WindowsPlatformOptions options);

    std::string DefaultDir() override;
    bool LauncherRunning() override;
    Status MakeShortcuts(const std::string& target, bool desktop, bool menu) override;
    void RemoveShortcuts() override;

  private:
    WindowsPlatformOptions opt_;
};

}  // namespace zarvek::setup
