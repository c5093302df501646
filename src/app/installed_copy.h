#pragma once
// Launcher mode, before the launcher is built: is this executable the copy the installer registered? If so
// the launcher may offer its own removal, and the registration's version is kept up to date.

#include <filesystem>

#include "content/defaults.h"
#include "launcher/launcher.h"

namespace zarvek {

// Fills `options.Uninstall` when this run is the installed copy. Until the installer's registration
// exists on this platform no copy is registered, so the options stay as they are.
void installedCopyCheck(const Defaults& defaults, const std::filesystem::path& exePath, Options& options);

}  // namespace zarvek
