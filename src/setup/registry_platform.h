#pragma once
// What the installer's system side does the same way on every system, built on the platform layer: the
// uninstall registration in the user's registry, free disk space, the game's processes, the detached
// start of the installed launcher and the removal of files after this process has ended. Each system's
// platform adds its own default folder, shortcuts and launcher check.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/deferred_removal.h"
#include "platform/registry.h"
#include "setup/platform.h"

namespace zarvek::setup {

class RegistryPlatform : public Platform {
  public:
    static constexpr std::string_view kUninstallKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZarvekProjectLauncher";
    static constexpr std::string_view kShortcutName = "ZARVEK PROJECT";
    static constexpr std::string_view kShortcutDescription = "Лаунчер ZARVEK PROJECT";

    // The registration lives below `registryRoot` (the user's store itself when it is the user's root).
    RegistryPlatform(std::filesystem::path registryRoot, RemovalWaits waits);

    Result<std::int64_t> DiskFree(const std::string& path) override;
    bool GameRunning(const std::string& dir) override;
    std::optional<Registration> Installed() override;
    Status Register(const Registration& registration) override;
    Status RemoveLater(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                       const std::vector<std::string>& trees) override;
    Status Start(const std::string& exe) override;
    Status Unregister() override;

    // Brings the registered version and size up to the launcher that runs; does nothing without a key.
    void SetVersion(const std::string& version, std::int64_t size);

  private:
    Registry registry_;
    RemovalWaits waits_;
};

}  // namespace zarvek::setup
