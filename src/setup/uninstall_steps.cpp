#include <filesystem>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "base/folder.h"
#include "base/names.h"
#include "base/path_text.h"
#include "content/engine.h"
#include "platform/system_words.h"
#include "setup/installer.h"

namespace zarvek::setup {

namespace {

constexpr int kDataAttempts = 6;

}  // namespace

std::vector<Installer::StepDef> Installer::uninstallSteps(const Opts& opts) {
    const bool withGame = opts.Game && game_.has_value();
    return {
        {"Проверяем, что всё закрыто", false, [this, opts] { return checkClosed(opts); }, false},
        {"Убираем ярлыки", false,
         [this]() -> Status {
             opt_.Platform->RemoveShortcuts();
             return {};
         },
         true},
        {"Удаляем игру", !withGame, [this] { return removeGame(); }, true},
        {"Удаляем настройки и кэш", false,
         [this, opts]() -> Status {
             cleanData(opts.Data);
             return {};
         },
         true},
        {std::string(kSystemWords.unregisterStep), false, [this] { return unregister(); }, true},
    };
}

Status Installer::checkClosed(const Opts& opts) {
    if (!waitLauncherClosed(opt_.Waits.launcherBeforeUninstall)) {
        return fail("Лаунчер ZARVEK PROJECT ещё запущен. Закройте его и нажмите «Повторить».");
    }
    // A copy is taken so that mu_ is not held while the platform looks for a running game.
    std::optional<GameInfo> game;
    {
        MutexLock lock(mu_);
        game = game_;
    }
    if (opts.Game && game && opt_.Platform->GameRunning(game->Dir)) {
        return fail("Игра сейчас запущена. Закройте её и нажмите «Повторить».");
    }
    return {};
}

Status Installer::removeGame() {
    std::string dir;
    {
        MutexLock lock(mu_);
        dir = game_ ? game_->Dir : std::string();
    }
    int removed = ZTRY(Uninstall(pathFromUtf8(dir)));
    MutexLock lock(mu_);
    removed_ = removed;
    return {};
}

void Installer::cleanData(bool all) {
    const std::filesystem::path data = pathFromUtf8(opt_.DataDir);
    // Only a folder of exactly our name is ever deleted, whatever the settings said the data folder was.
    if (opt_.DataDir.empty() || data.filename() != "ZarvekLauncher") {
        return;
    }
    std::vector<std::filesystem::path> targets;
    if (all) {
        targets = {data};
    } else {
        targets = {data / "webview", data / "thumbs"};  // the caches; settings and logs stay
    }
    for (const auto& target : targets) {
        bool removed = false;
        for (int attempt = 0; attempt < kDataAttempts && !removed; ++attempt) {
            // Through the link-safe folder layer: a link planted inside the data folder is removed as a
            // link, never followed to whatever it leads to (the standard library of the Windows build
            // cannot even see one).
            if (auto parent = Folder::open(target.parent_path())) {
                removed = parent->removeAll(target.filename()).has_value();
            } else {
                removed = !fileInfo(target.parent_path(), Links::Follow);  // nothing there to remove
            }
            if (!removed) {
                std::this_thread::sleep_for(opt_.Waits.dataRetry);
            }
        }
        if (!removed) {
            MutexLock lock(mu_);
            laterTrees_.push_back(pathToUtf8(target));
        }
    }
}

Status Installer::unregister() {
    Status outcome = opt_.Platform->Unregister();
    MutexLock lock(mu_);
    const std::filesystem::path exe = reg_ && !reg_->Exe.empty()
                                          ? pathFromUtf8(reg_->Exe)
                                          : pathFromUtf8(reg_ ? reg_->Dir : dir_) / kLauncherExeName;
    // Whatever the outcome, the launcher's own files go once this process has ended.
    const std::string exeText = pathToUtf8(exe);
    laterFiles_.push_back(exeText);
    laterFiles_.push_back(exeText + ".old");
    laterFiles_.push_back(exeText + ".new");
    laterDirs_.push_back(pathToUtf8(exe.parent_path()));
    return outcome;
}

}  // namespace zarvek::setup
