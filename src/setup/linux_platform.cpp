#include "setup/linux_platform.h"

#include <algorithm>

#include "base/clock.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/names.h"
#include "base/path_text.h"
#include "platform/disk.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "platform/shortcuts.h"
#include "setup/later_filters.h"

namespace zarvek::setup {

namespace {

std::filesystem::path cleaned(const std::string& path) {
    std::filesystem::path p = pathFromUtf8(path).lexically_normal();
    if (p.has_parent_path() && p.filename().empty()) {
        p = p.parent_path();
    }
    return p;
}

// "20270104": today's date in the local time zone.
std::string localDate() {
    std::string date = localTimestamp(systemClock().wallNow()).substr(0, 10);  // "2027-01-04"
    std::erase(date, '-');
    return date;
}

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

LinuxPlatform::LinuxPlatform(LinuxPlatformOptions options)
    : opt_(std::move(options)), registry_(opt_.Places.registry) {}

std::string LinuxPlatform::DefaultDir() {
    return pathToUtf8(opt_.Places.defaultDir);
}

Result<std::int64_t> LinuxPlatform::DiskFree(const std::string& path) {
    return diskFree(pathFromUtf8(path));
}

bool LinuxPlatform::GameRunning(const std::string& dir) {
    const std::filesystem::path folder = pathFromUtf8(dir);
    return processRunning("gta_sa.exe", folder) || processRunning("samp.exe", folder);
}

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
    if (r.Dir.empty() || !pathFromUtf8(r.Dir).is_absolute()) {
        return std::nullopt;
    }
    if (r.Exe.empty()) {
        r.Exe = pathToUtf8(pathFromUtf8(r.Dir) / kLauncherExeName);
    }
    return r;
}

bool LinuxPlatform::LauncherRunning() {
    auto dir = instanceDir();
    return dir && !opt_.LauncherLock.empty() && namedLockHeld(*dir, opt_.LauncherLock);
}

Status LinuxPlatform::MakeShortcuts(const std::string& target, bool desktop, bool menu) {
    Shortcut shortcut;
    shortcut.target = pathFromUtf8(target);
    shortcut.name = std::string(kShortcutName);
    shortcut.comment = "Лаунчер ZARVEK PROJECT";
    if (!opt_.Icon.empty()) {
        // A shortcut without its picture still starts the launcher, so a failure here is not reported.
        if (writeFileAtomic(opt_.Places.icon, opt_.Icon)) {
            shortcut.icon = opt_.Places.icon;
        }
    }
    const std::filesystem::path file = pathFromUtf8(shortcutFileName(shortcut.name));
    Status remembered;
    auto make = [&](const std::filesystem::path& folder, bool wanted, bool executable) {
        if (!wanted || folder.empty()) {
            return;
        }
        if (auto written = writeShortcut(folder / file, shortcut, executable); !written && remembered) {
            remembered = written;
        }
    };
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
    if (size > 0) {
        (void)key->setNumber("EstimatedSize", kibibytes(size));
    }
}

Status LinuxPlatform::Unregister() {
    ZTRY(registry_.remove(kUninstallKey));
    return {};
}

void LinuxPlatform::RemoveShortcuts() {
    const std::filesystem::path file = pathFromUtf8(shortcutFileName(std::string(kShortcutName)));
    for (const auto& folder : {opt_.Places.desktop, opt_.Places.menu}) {
        if (!folder.empty()) {
            (void)removeFile(folder / file);
        }
    }
    if (!opt_.Places.icon.empty()) {
        (void)removeFile(opt_.Places.icon);
    }
}

Status LinuxPlatform::Start(const std::string& exe) {
    const std::filesystem::path program = pathFromUtf8(exe);
    return startDetached(program, {}, program.parent_path());
}

Status LinuxPlatform::RemoveLater(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                                  const std::vector<std::string>& trees) {
    std::vector<Removal> removals;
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
    for (const auto& d : dirs) {
        take(d, RemovalKind::EmptyFolder);
    }
    return startDeferredRemoval(removals, opt_.Waits);
}

}  // namespace zarvek::setup
