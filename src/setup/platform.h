#pragma once
// Everything the installer does to the operating system, behind one interface, so that the wizard's logic
// never touches the system itself. LinuxPlatform implements it here; the Windows build implements the
// same operations with the registry, shell links and the command processor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zarvek::setup {

// One installed copy of the launcher, as the uninstall registration records it.
struct Registration {
    std::string Dir;      // installation folder
    std::string Exe;      // full path of the installed executable
    std::string Version;  // launcher version
    std::int64_t Size = 0;
    std::string URL;  // the project's website
};
template <class V>
void jsonFields(V& v, Registration& r) {
    v("dir", r.Dir);
    v("exe", r.Exe);
    v("version", r.Version);
    v("size", r.Size);
    v("url", r.URL);
}

class Platform {
  public:
    virtual ~Platform() = default;

    // The folder a new installation goes to.
    virtual std::string DefaultDir() = 0;
    // Free bytes for the user on the disk of the nearest existing folder of path.
    virtual Result<std::int64_t> DiskFree(const std::string& path) = 0;
    // The game of that folder runs.
    virtual bool GameRunning(const std::string& dir) = 0;
    // The registration, when there is a usable one.
    virtual std::optional<Registration> Installed() = 0;
    // A launcher window is open.
    virtual bool LauncherRunning() = 0;
    // Shortcuts to target on the desktop and in the applications menu, as asked.
    virtual Status MakeShortcuts(const std::string& target, bool desktop, bool menu) = 0;
    virtual Status Register(const Registration& registration) = 0;
    // Starts the removal of files, empty folders and whole trees after this process has ended.
    virtual Status RemoveLater(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                               const std::vector<std::string>& trees) = 0;
    virtual void RemoveShortcuts() = 0;
    // Starts the installed launcher, detached, in its own folder.
    virtual Status Start(const std::string& exe) = 0;
    virtual Status Unregister() = 0;
};

}  // namespace zarvek::setup
