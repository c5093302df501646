/*
 * Keeps the uninstall registration and turns the installer's requests into calls on the platform
 * layer. Register, Installed, SetVersion and Unregister share one registry key, so a value name
 * changed in one must change in the others. RemoveLater filters its three lists before anything
 * reaches the deferred removal.
 */
#include "setup/registry_platform.h"

#include <algorithm>

#include "base/clock.h"
#include "base/names.h"
#include "base/path_text.h"
#include "platform/disk.h"
#include "platform/process.h"
#include "setup/later_filters.h"

namespace zarvek::setup {

namespace {

// Drops a trailing separator too, so "a/b/" becomes "a/b", the same form the filters judge names
// by.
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

// Whole KiB, rounded down: 1536 bytes give 1, and zero or a negative size gives 0. The upper limit
// keeps the cast from wrapping a huge size round to a small number.
std::uint32_t kibibytes(std::int64_t size) {
    std::int64_t kib = size > 0 ? size / 1024 : 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(kib, 0xFFFFFFFFLL));
}

}  // namespace

RegistryPlatform::RegistryPlatform(std::filesystem::path registryRoot, RemovalWaits waits)
    : registry_(std::move(registryRoot)), waits_(waits) {}

Result<std::int64_t> RegistryPlatform::DiskFree(const std::string& path) {
    return diskFree(pathFromUtf8(path));
}

bool RegistryPlatform::GameRunning(const std::string& dir) {
    const std::filesystem::path folder = pathFromUtf8(dir);
    return processRunning("gta_sa.exe", folder) || processRunning("samp.exe", folder);
}

std::optional<Registration> RegistryPlatform::Installed() {
    auto key = registry_.open(kUninstallKey);
    if (!key) {
        return std::nullopt;
    }
    Registration r;
    r.Dir = key->text("InstallLocation").value_or("");
    r.Exe = key->text("DisplayIcon").value_or("");
    r.Version = key->text("DisplayVersion").value_or("");
    r.URL = key->text("URLInfoAbout").value_or("");
    // The stored number is in KiB, so a size comes back rounded down: 1500000 bytes are stored as
    // 1464 and read as 1499136.
    r.Size = static_cast<std::int64_t>(key->number("EstimatedSize").value_or(0)) * 1024;
    // A relative folder would depend on the current directory, so such a registration counts as
    // none.
    if (r.Dir.empty() || !pathFromUtf8(r.Dir).is_absolute()) {
        return std::nullopt;
    }
    // The executable's path can be rebuilt from the folder, so its absence does not make the
    // registration unusable.
    if (r.Exe.empty()) {
        r.Exe = pathToUtf8(pathFromUtf8(r.Dir) / kLauncherExeName);
    }
    return r;
}

Status RegistryPlatform::Register(const Registration& r) {
    RegistryKey key = ZTRY(registry_.create(kUninstallKey));
    ZTRY(key.setText("DisplayName", "ZARVEK PROJECT Launcher"));
    ZTRY(key.setText("Publisher", "ZARVEK PROJECT"));
    ZTRY(key.setText("DisplayVersion", r.Version));
    ZTRY(key.setText("DisplayIcon", r.Exe));
    ZTRY(key.setText("InstallLocation", r.Dir));
    // The quotes keep a path with spaces, such as one inside "ZARVEK PROJECT", together as one
    // program name ahead of the argument.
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

// Opens the key and never creates it; otherwise a launcher that was not installed would gain an
// uninstall entry. A size of 0 or less leaves the registered size as it was.
void RegistryPlatform::SetVersion(const std::string& version, std::int64_t size) {
    auto key = registry_.open(kUninstallKey);
    if (!key) {
        return;
    }
    // A write that fails leaves the older version listed; the next start of the launcher writes it again.
    (void)key->setText("DisplayVersion", version);
    if (size > 0) {
        (void)key->setNumber("EstimatedSize", kibibytes(size));
    }
}

Status RegistryPlatform::Unregister() {
    ZTRY(registry_.remove(kUninstallKey));
    return {};
}

Status RegistryPlatform::Start(const std::string& exe) {
    const std::filesystem::path program = pathFromUtf8(exe);
    // The program's own folder is passed as the third argument, so exe should be a full path: a
    // bare file name has an empty parent.
    return startDetached(program, {}, program.parent_path());
}

Status RegistryPlatform::RemoveLater(const std::vector<std::string>& files,
                                     const std::vector<std::string>& dirs,
                                     const std::vector<std::string>& trees) {
    std::vector<Removal> removals;
    // A refused path is left out without an error, so a successful result does not mean that every
    // path given was accepted.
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
        // An installation folder can have any name, so only cmdSafe applies here. What limits the
        // harm is the kind: EmptyFolder, never Tree. Folders are queued last, after the files and
        // trees that may lie inside them.
        take(d, RemovalKind::EmptyFolder);
    }
    return startDeferredRemoval(removals, waits_);
}

}  // namespace zarvek::setup
