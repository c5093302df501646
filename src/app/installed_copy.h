#pragma once
// Launcher mode, before the launcher is built: is this executable the copy the installer registered? If so
// the launcher may offer its own removal, and the registration's version is kept up to date.

#include <filesystem>
#include <string_view>

#include "content/defaults.h"
#include "launcher/launcher.h"

namespace zarvek {

namespace setup {
class RegistryPlatform;
}

// False when a is empty; otherwise both paths cleaned (".", ".." and trailing separators gone) and
// compared without regard to letter case.
bool samePath(std::string_view a, std::string_view b);

// When the registration names this executable, fills `options.Uninstall` (start this executable with
// "--uninstall", detached) and brings a registered version that differs up to this one.
void installedCopyCheck(const Defaults& defaults, const std::filesystem::path& exePath, Options& options,
                        setup::RegistryPlatform& platform);
// The same with the current user's registration.
void installedCopyCheck(const Defaults& defaults, const std::filesystem::path& exePath, Options& options);

}  // namespace zarvek
