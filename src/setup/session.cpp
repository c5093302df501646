#include "setup/session.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/folder.h"
#include "base/path_text.h"

namespace zarvek::setup {

namespace {

// A new folder `dir`, owner-only. It is made with the umask's mode and narrowed at once; in the moment
// between, a permissive umask would let another user put something in, so a folder that is not empty
// after narrowing is not taken.
bool createOwnFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    // create_directory reports an existing folder as "not created", so a name is never shared.
    if (!std::filesystem::create_directory(dir, ec) || ec) {
        return false;
    }
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return !ec && std::filesystem::is_empty(dir, ec) && !ec;
}

}  // namespace

std::filesystem::path makeSetupTempDir(const std::filesystem::path& parent) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = fmt::format("ZarvekSetup-{}", random() % 10000000000ULL);
        if (createOwnFolder(parent / name)) {
            return parent / name;
        }
    }
    return parent / "ZarvekSetup-0";
}

std::filesystem::path setupLogFolder(const std::filesystem::path& temp) {
#ifdef _WIN32
    return temp;
#else
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return temp;
    }
    const std::filesystem::path folder = pathFromUtf8(runtime);
    auto info = fileInfo(folder, Links::Follow);
    if (!folder.is_absolute() || !info || info->type != FileType::Directory) {
        return temp;
    }
    return folder;
#endif
}

SetupLog::SetupLog(const std::filesystem::path& file) {
    auto parent = Folder::open(file.parent_path());
    if (!parent) {
        return;
    }
    auto opened = parent->create(file.filename(), 0600);
    // Exactly owner-only, whatever the umask left.
    if (opened && opened->setPermissions(0600)) {
        file_ = std::move(*opened);
    }
}

void SetupLog::line(std::string_view text) {
    // The log's own stamp with the date written with slashes: "2026/12/19 04:05:06".
    std::string stamp = localTimestamp(systemClock().wallNow());
    std::replace(stamp.begin(), stamp.begin() + std::min<std::size_t>(10, stamp.size()), '-', '/');
    std::string out = fmt::format("{} {}\n", stamp, text);
    MutexLock lock(mu_);
    if (file_.isOpen()) {
        (void)file_.writeAll(out);  // the setup log never stops the wizard; a lost line costs only itself
    }
}

}  // namespace zarvek::setup
