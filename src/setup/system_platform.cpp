/*
 * Picks the installer's platform at compile time and moves the caller's options into that
 * platform's own struct, so callers hold only the shared base type.
 */
#include "setup/system_platform.h"

#ifdef _WIN32
#include "setup/windows_platform.h"
#else
#include "setup/linux_platform.h"
#endif

namespace zarvek::setup {

std::unique_ptr<RegistryPlatform> makeSystemPlatform(SystemPlatformOptions options) {
#ifdef _WIN32
    // A shell link takes its picture from the executable itself.
    WindowsPlatformOptions o;
    // Places keeps its default, the current user's folders and key.
    o.LauncherMutex = std::move(options.LauncherLock);
    o.Waits = options.Waits;
    return std::make_unique<WindowsPlatform>(std::move(o));
#else
    LinuxPlatformOptions o;
    o.LauncherLock = std::move(options.LauncherLock);
    o.Icon = std::move(options.Icon);
    o.Waits = options.Waits;
    return std::make_unique<LinuxPlatform>(std::move(o));
#endif
}

}  // namespace zarvek::setup
