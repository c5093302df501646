#pragma once
// The installer's system side of the system this program was built for, so that callers never name it.

#include <memory>
#include <string>

#include "platform/deferred_removal.h"
#include "setup/registry_platform.h"

namespace zarvek::setup {

struct SystemPlatformOptions {
    std::string LauncherLock;  // the name of the lock (on Windows the mutex) a running launcher holds
    std::string Icon;          // the emblem's picture (PNG bytes) where shortcuts need a file of it
    RemovalWaits Waits;
};

// The current user's platform: WindowsPlatform on Windows, LinuxPlatform elsewhere.
std::unique_ptr<RegistryPlatform> makeSystemPlatform(SystemPlatformOptions options);

}  // namespace zarvek::setup
