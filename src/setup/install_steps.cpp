#include <filesystem>
#include <system_error>

#include "base/exe_swap.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/folder.h"
#include "base/path_text.h"
#include "platform/system_words.h"
#include "setup/installer.h"

namespace zarvek::setup {

namespace {

constexpr std::string_view kLauncherBusy =
    "Не удалось заменить файл лаунчера: он занят. Закройте лаунчер и нажмите «Повторить».";

// The new executable, written as a file of its own in `folder`: whatever stands under the name (a link
// planted there, a file with other names elsewhere) is removed, never written through, and the mode is
// set on the open file, never by name.
Status writeExecutable(const Folder& folder, const std::filesystem::path& name, std::string_view data) {
    auto file = ZTRY(folder.create(name, 0755));
    // The mode given at creation passes through the umask.
    ZTRY(file.setPermissions(0755));
    ZTRY(file.writeAll(data));
    // On the disk before the swap renames it over the executable, so a power cut cannot leave an empty
    // file under the launcher's name.
    ZTRY(file.flush());
    return file.close();
}

}  // namespace

Status placeExe(const std::string& exe, std::string_view data) {
    const std::filesystem::path target = pathFromUtf8(exe);
    const std::filesystem::path fresh = pathFromUtf8(exe + ".new");
    const std::filesystem::path old = pathFromUtf8(exe + ".old");
    auto folder = Folder::open(target.parent_path());
    if (!folder) {
        return fail("В эту папку нельзя записать файлы. Выберите другую папку.");
    }
    if (auto written = writeExecutable(*folder, fresh.filename(), data); !written) {
        (void)folder->removeFile(fresh.filename());  // a half-written file must not look like an update
        return fail("В эту папку нельзя записать файлы. Выберите другую папку.");
    }
    // The same swap as the self-update's: the previous launcher stays runnable under its name until the
    // new one takes it in one rename, so a crash at any moment leaves a launcher the shortcuts can start.
    if (auto swapped = swapExecutable(target, fresh, old); !swapped) {
        (void)folder->removeFile(fresh.filename());  // the new file must not look like an update later
        return fail(std::string(kLauncherBusy));
    }
    (void)folder->removeFile(old.filename());  // a file still in use stays until the next start cleans it
    return {};
}

std::vector<Installer::StepDef> Installer::installSteps(const Opts& opts) {
    return {
        {"Проверяем компьютер", false, [this] { return checkComputer(); }, false},
        {"Копируем лаунчер", false, [this] { return copyLauncher(); }, false},
        {"Создаём ярлыки", !opts.Desktop && !opts.Menu, [this, opts] { return makeShortcuts(opts); }, true},
        {std::string(kSystemWords.registerStep), false, [this] { return registerCopy(); }, true},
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
    // An unknown amount of free space does not stop the install. A payload of 20000000 bytes needs
    // 28388608 free, the spare 8388608 included.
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
    // reg_ changes only after the platform accepted the registration, so a failed attempt keeps
    // the earlier value.
    reg_ = std::move(reg);
    return {};
}

}  // namespace zarvek::setup
