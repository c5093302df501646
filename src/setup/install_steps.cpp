#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "setup/installer.h"

namespace zarvek::setup {

namespace {

constexpr std::string_view kLauncherBusy =
    "Не удалось заменить файл лаунчера: он занят. Закройте лаунчер и нажмите «Повторить».";

std::filesystem::path withSuffix(const std::string& exe, std::string_view suffix) {
    return pathFromUtf8(exe + std::string(suffix));
}

Status writeExecutable(const std::filesystem::path& path, std::string_view data) {
    auto file = ZTRY(File::create(path, 0755));
    ZTRY(file.writeAll(data));
    ZTRY(file.flush());
    ZTRY(file.close());
    // The mode given at creation passes through the umask, and an existing file keeps its old mode.
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
    return {};
}

}  // namespace

Status placeExe(const std::string& exe, std::string_view data) {
    const std::filesystem::path target = pathFromUtf8(exe);
    const std::filesystem::path fresh = withSuffix(exe, ".new");
    const std::filesystem::path old = withSuffix(exe, ".old");
    std::error_code ec;
    if (auto written = writeExecutable(fresh, data); !written) {
        std::filesystem::remove(fresh, ec);  // a half-written file must not look like an update
        return fail("В эту папку нельзя записать файлы. Выберите другую папку.");
    }
    std::filesystem::remove(old, ec);
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        std::filesystem::rename(target, old, ec);
        if (ec) {
            std::filesystem::remove(fresh, ec);
            return fail(std::string(kLauncherBusy));
        }
    }
    std::filesystem::rename(fresh, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::rename(old, target, ignored);
        std::filesystem::remove(fresh, ignored);
        return fail(std::string(kLauncherBusy));
    }
    std::filesystem::remove(old, ec);  // a file still in use stays until the next start cleans it
    (void)flushFolderEntries(target.parent_path());
    return {};
}

std::vector<Installer::StepDef> Installer::installSteps(const Opts& opts) {
    return {
        {"Проверяем компьютер", false, [this] { return checkComputer(); }, false},
        {"Копируем лаунчер", false, [this] { return copyLauncher(); }, false},
        {"Создаём ярлыки", !opts.Desktop && !opts.Menu, [this, opts] { return makeShortcuts(opts); }, true},
        {"Регистрируем в Windows", false, [this] { return registerCopy(); }, true},
    };
}

Status Installer::checkComputer() {
    if (!waitLauncherClosed(opt_.Waits.launcherBeforeInstall)) {
        return fail("Лаунчер ZARVEK PROJECT сейчас запущен. Закройте его и нажмите «Повторить».");
    }
    std::string dir;
    std::int64_t size = 0;
    {
        MutexLock lock(mu_);
        if (!payload_ || payload_->empty()) {
            return fail("Файл установщика повреждён. Скачайте его заново с сайта проекта.");
        }
        dir = dir_;
        size = static_cast<std::int64_t>(payload_->size());
    }
    if (auto free = opt_.Platform->DiskFree(dir); free && *free < size + kSpareBytes) {
        return fail("На диске не хватает места. Освободите немного и нажмите «Повторить».");
    }
    return {};
}

Status Installer::copyLauncher() {
    std::string dir, exe;
    std::shared_ptr<const std::string> payload;
    {
        MutexLock lock(mu_);
        dir = dir_;
        exe = exePathLocked();
        payload = payload_;
    }
    if (!payload) {
        return fail("Файл установщика повреждён. Скачайте его заново с сайта проекта.");
    }
    const std::filesystem::path folder = pathFromUtf8(dir);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (auto info = fileInfo(folder, Links::Follow); ec || !info || info->type != FileType::Directory) {
        return fail(
            "Не удалось создать папку. Выберите другую — например, в «Документах» или на другом диске.");
    }
    return placeExe(exe, *payload);
}

Status Installer::makeShortcuts(const Opts& opts) {
    std::string exe;
    {
        MutexLock lock(mu_);
        exe = exePathLocked();
    }
    return opt_.Platform->MakeShortcuts(exe, opts.Desktop, opts.Menu);
}

Status Installer::registerCopy() {
    Registration reg;
    {
        MutexLock lock(mu_);
        reg.Dir = dir_;
        reg.Exe = exePathLocked();
        reg.Size = payload_ ? static_cast<std::int64_t>(payload_->size()) : 0;
    }
    reg.Version = opt_.Version;
    reg.URL = opt_.SiteURL;
    ZTRY(opt_.Platform->Register(reg));
    MutexLock lock(mu_);
    reg_ = std::move(reg);
    return {};
}

}  // namespace zarvek::setup
