#pragma once
// The installer's system side on Linux: the uninstall registration in the registry stand-in, desktop
// entries for the desktop and the applications menu, the launcher's lock, /proc for the game, and a
// detached shell for what must be deleted after the process has ended.

#include <filesystem>
#include <string>

#include "platform/deferred_removal.h"
#include "platform/registry.h"
#include "setup/platform.h"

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

class LinuxPlatform final : public Platform {
  public:
    static constexpr std::string_view kUninstallKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZarvekProjectLauncher";
    static constexpr std::string_view kShortcutName = "ZARVEK PROJECT";

    explicit LinuxPlatform(LinuxPlatformOptions options);

    std::string DefaultDir() override;
    Result<std::int64_t> DiskFree(const std::string& path) override;
    bool GameRunning(const std::string& dir) override;
    std::optional<Registration> Installed() override;
    bool LauncherRunning() override;
    Status MakeShortcuts(const std::string& target, bool desktop, bool menu) override;
    Status Register(const Registration& registration) override;
    Status RemoveLater(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                       const std::vector<std::string>& trees) override;
    void RemoveShortcuts() override;
    Status Start(const std::string& exe) override;
    Status Unregister() override;

    // Brings the registered version and size up to the launcher that runs; does nothing without a key.
    void SetVersion(const std::string& version, std::int64_t size);

  private:
    LinuxPlatformOptions opt_;
    Registry registry_;
};

}  // namespace zarvek::setup
