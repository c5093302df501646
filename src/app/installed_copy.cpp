/*
 * Compares the registered executable path with the running one and, on a match, enables
 * self-removal in the options and refreshes the registration. The options must still be filled in
 * at this point, so this runs before the launcher is built from them.
 */
#include "app/installed_copy.h"

#include <system_error>

#include "app/instance.h"
#include "base/path_text.h"
#include "base/text.h"
#include "platform/process.h"
#include "setup/system_platform.h"

namespace zarvek {

namespace {

std::string cleanForCompare(std::string_view path) {
    std::filesystem::path p = pathFromUtf8(path).lexically_normal();
    // Normalising "/opt/a/../b/" leaves "/opt/b/", whose file name is empty; one step up gives
    // "/opt/b". The last condition stops the loop at the root, which is its own parent.
    while (p.has_parent_path() && p.filename().empty() && p.parent_path() != p) {
        p = p.parent_path();
    }
    return text::toLowerAscii(pathToUtf8(p));
}

}  // namespace

bool samePath(std::string_view a, std::string_view b) {
    if (a.empty()) {
        return false;
    }
    return cleanForCompare(a) == cleanForCompare(b);
}

void installedCopyCheck(const Defaults& defaults, const std::filesystem::path& exePath, Options& options,
                        setup::RegistryPlatform& platform) {
    auto reg = platform.Installed();
    if (!reg || !samePath(reg->Exe, pathToUtf8(exePath))) {
        return;  // a copy run from elsewhere leaves the registration alone
    }
    options.Uninstall = [exe = exePath]() -> Status {
        std::error_code ec;
        std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        // Started in the temporary folder, so the uninstaller's working directory is not the
        // folder it removes.
        return startDetached(exe, {"--uninstall"}, ec ? std::filesystem::path("/tmp") : temp);
    };
    if (reg->Version != defaults.Version) {
        std::error_code ec;
        auto size = std::filesystem::file_size(exePath, ec);
        // An unreadable size is recorded as 0 and does not hold back the version.
        platform.SetVersion(defaults.Version, ec ? 0 : static_cast<std::int64_t>(size));
    }
}

void installedCopyCheck(const Defaults& defaults, const std::filesystem::path& exePath, Options& options) {
    setup::SystemPlatformOptions platformOptions;
    platformOptions.LauncherLock = std::string(kLauncherMutexName);
    auto platform = setup::makeSystemPlatform(std::move(platformOptions));
    installedCopyCheck(defaults, exePath, options, *platform);
}

}  // namespace zarvek
