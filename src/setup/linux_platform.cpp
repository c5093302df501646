/*
 * Carries out the wizard's system work on Linux: it stores the registration as values under one
 * uninstall key, writes and removes shortcuts, and asks about locks, processes and disk space.
 * Register and Installed are a pair, and so are MakeShortcuts and RemoveShortcuts, so value names,
 * units and file names must change on both sides together. RemoveLater filters its lists through
 * the later_filters checks before it starts the deferred removal.
 */
#include "setup/linux_platform.h"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/names.h"
#include "platform/disk.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "platform/shortcuts.h"
#include "setup/later_filters.h"

namespace zarvek::setup {

namespace {

// Does the same cleaning as the filters, so the path that gets removed is the one they judged.
std::filesystem::path cleaned(const std::string& path) {
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    if (p.has_parent_path() && p.filename().empty()) {
        p = p.parent_path();
    }
    return p;
}

std::string localDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 give "2024" and "03".
    return fmt::format("{:04}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Rounds down to whole KiB and caps at 32 bits: 1536 bytes are stored as 1, which Installed reads
// back as 1024. Negative sizes become 0.
std::uint32_t kibibytes(std::int64_t size) {
    std::int64_t kib = size > 0 ? size / 1024 : 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(kib, 0xFFFFFFFFLL));
}

}  // namespace

Places Places::user() {
    Places p;
    p.registry = Registry::user().root();
    p.desktop = KnownFolders::desktop();
    p.menu = KnownFolders::programs();
    p.icon = KnownFolders::localAppData() / "icons" / "zarvek-project.png";
    p.defaultDir = KnownFolders::localAppData() / "Programs" / "ZARVEK PROJECT";
    return p;
}

// registry_ takes its root from opt_ because options has already been moved from; this relies on
// opt_ being declared first.
LinuxPlatform::LinuxPlatform(LinuxPlatformOptions options)
    : opt_(std::move(options)), registry_(opt_.Places.registry) {}

std::string LinuxPlatform::DefaultDir() {
    return opt_.Places.defaultDir.string();
}

Result<std::int64_t> LinuxPlatform::DiskFree(const std::string& path) {
    return diskFree(path);
}

bool LinuxPlatform::GameRunning(const std::string& dir) {
    return processRunning("gta_sa.exe", dir) || processRunning("samp.exe", dir);
}

// Missing values become empty text or zero, but a registration without an absolute folder counts
// as not installed, because the wizard takes its working folder from it.
std::optional<Registration> LinuxPlatform::Installed() {
    auto key = registry_.open(kUninstallKey);
    if (!key) {
        return std::nullopt;
    }
    Registration r;
    r.Dir = key->text("InstallLocation").value_or("");
    r.Exe = key->text("DisplayIcon").value_or("");
    r.Version = key->text("DisplayVersion").value_or("");
    r.URL = key->text("URLInfoAbout").value_or("");
    r.Size = static_cast<std::int64_t>(key->number("EstimatedSize").value_or(0)) * 1024;
    if (r.Dir.empty() || !std::filesystem::path(r.Dir).is_absolute()) {
        return std::nullopt;
    }
    // Without a stored executable path, the standard file name inside the folder is used.
    if (r.Exe.empty()) {
        r.Exe = (std::filesystem::path(r.Dir) / kLauncherExeName).string();
    }
    return r;
}

// If the instance folder is not available or no lock name was given, the launcher counts as
// closed, and waitLauncherClosed returns at once.
bool LinuxPlatform::LauncherRunning() {
    auto dir = instanceDir();
    return dir && !opt_.LauncherLock.empty() && namedLockHeld(*dir, opt_.LauncherLock);
}

Status LinuxPlatform::MakeShortcuts(const std::string& target, bool desktop, bool menu) {
    Shortcut shortcut;
    shortcut.target = target;
    shortcut.name = std::string(kShortcutName);
    shortcut.comment = "Лаунчер ZARVEK PROJECT";
    if (!opt_.Icon.empty()) {
        // A shortcut without its picture still starts the launcher, so a failure here is not reported.
        if (writeFileAtomic(opt_.Places.icon, opt_.Icon)) {
            shortcut.icon = opt_.Places.icon;
        }
    }
    const std::string file = shortcutFileName(shortcut.name);
    Status remembered;
    auto make = [&](const std::filesystem::path& folder, bool wanted, bool executable) {
        if (!wanted || folder.empty()) {
            return;
        }
        // Only the first failure is kept, and it does not stop the other shortcut from being
        // written. An empty folder path is passed over without an error.
        if (auto written = writeShortcut(folder / file, shortcut, executable); !written && remembered) {
            remembered = written;
        }
    };
    // Many desktop environments start an entry from the desktop folder only if it is executable;
    // menu entries do not need that.
    make(opt_.Places.desktop, desktop, true);
    make(opt_.Places.menu, menu, false);
    return remembered;
}

Status LinuxPlatform::Register(const Registration& r) {
    RegistryKey key = ZTRY(registry_.create(kUninstallKey));
    ZTRY(key.setText("DisplayName", "ZARVEK PROJECT Launcher"));
    ZTRY(key.setText("Publisher", "ZARVEK PROJECT"));
    ZTRY(key.setText("DisplayVersion", r.Version));
    ZTRY(key.setText("DisplayIcon", r.Exe));
    ZTRY(key.setText("InstallLocation", r.Dir));
    // The quotes keep a path with spaces in one piece, as in the default folder "ZARVEK PROJECT".
    ZTRY(key.setText("UninstallString", "\"" + r.Exe + "\" --uninstall"));
    ZTRY(key.setText("InstallDate", localDate()));
    if (!r.URL.empty()) {
        ZTRY(key.setText("URLInfoAbout", r.URL));
    }
    ZTRY(key.setNumber("NoModify", 1));
    ZTRY(key.setNumber("NoRepair", 1));
    ZTRY(key.setNumber("EstimatedSize", kibibytes(r.Size)));
    return {};
}

void LinuxPlatform::SetVersion(const std::string& version, std::int64_t size) {
    auto key = registry_.open(kUninstallKey);
    if (!key) {
        return;
    }
    (void)key->setText("DisplayVersion", version);
    // With an unknown size, given as 0 or less, the registered one stays.
    if (size > 0) {
        (void)key->setNumber("EstimatedSize", kibibytes(size));
    }
}

Status LinuxPlatform::Unregister() {
    ZTRY(registry_.remove(kUninstallKey));
    return {};
}

// Builds the file name from the same constant as MakeShortcuts, which is how it finds the entries.
// Errors are ignored, and a file that is already gone is not an error for remove.
void LinuxPlatform::RemoveShortcuts() {
    const std::string file = shortcutFileName(std::string(kShortcutName));
    std::error_code ec;
    for (const auto& folder : {opt_.Places.desktop, opt_.Places.menu}) {
        if (!folder.empty()) {
            std::filesystem::remove(folder / file, ec);
        }
    }
    if (!opt_.Places.icon.empty()) {
        std::filesystem::remove(opt_.Places.icon, ec);
    }
}

Status LinuxPlatform::Start(const std::string& exe) {
    std::filesystem::path p(exe);
    return startDetached(p, {}, p.parent_path());
}

Status LinuxPlatform::RemoveLater(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                                  const std::vector<std::string>& trees) {
    std::vector<Removal> removals;
    // A path that fails a check is left out silently, and the remaining ones are still removed.
    auto take = [&](const std::string& path, RemovalKind kind) {
        if (cmdSafe(path)) {
            removals.push_back(Removal{kind, cleaned(path)});
        }
    };
    for (const auto& f : files) {
        if (laterFile(f)) {
            take(f, RemovalKind::File);
        }
    }
    for (const auto& t : trees) {
        if (SafeTree(t)) {
            take(t, RemovalKind::Tree);
        }
    }
    // Folders have no name check because the user may install anywhere; they are passed as
    // EmptyFolder, not as Tree. They come last in the list, after the files and trees that may lie
    // inside them.
    for (const auto& d : dirs) {
        take(d, RemovalKind::EmptyFolder);
    }
    return startDeferredRemoval(removals, opt_.Waits);
}

}  // namespace zarvek::setup
