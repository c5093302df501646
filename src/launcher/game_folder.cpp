#include <fmt/format.h>

#include "base/file.h"
#include "base/folder.h"
#include "base/path_text.h"
#include "base/text.h"
#include "launcher/launcher.h"
#include "platform/disk.h"
#include "platform/known_folders.h"
#include "platform/system_words.h"

namespace zarvek {

namespace {

constexpr std::string_view kProjectFolder = "ZARVEK PROJECT";
constexpr std::string_view kBusy = "Сначала дождитесь окончания загрузки и закройте игру";

bool isRoot(const std::filesystem::path& p) {
    return p == p.root_path() && !p.empty();
}

}  // namespace

Result<DirInfo> Launcher::InspectDir(std::string_view requested) {
    std::string exe;
    std::int64_t need = 0;
    std::string path(requested);
    {
        MutexLock lock(mu_);
        if (man_) {
            exe = LowerPath(man_->Launch.Exe);
            need = manTotal_;
        }
        if (path.empty()) {
            path = set_.GameDir;
        }
    }
    if (path.empty()) {
        path = pathToUtf8(defaultGameDir());
    }
    std::filesystem::path p = pathFromUtf8(text::trim(path)).lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) {
        p = p.parent_path();  // no trailing separator
    }
    if (!p.is_absolute()) {
        return fail(fmt::format("Укажите полный путь к папке, например {}", kSystemWords.exampleGameDir));
    }
    const bool root = isRoot(p);
    if (fileInfo(p, Links::DoNotFollow)) {
        // A link to a folder is a folder; one that leads nowhere is not.
        if (auto followed = fileInfo(p, Links::Follow); !followed || followed->type != FileType::Directory) {
            return fail("Это файл, а не папка");
        }
        bool hasEntries = false;
        bool gamePresent = false;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(p, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            hasEntries = true;
            std::string name = LowerPath(pathToUtf8(it->path().filename()));
            if (name == kStateDirName || name == "gta_sa.exe" || (!exe.empty() && name == exe)) {
                gamePresent = true;
                break;
            }
        }
        if (root || (hasEntries && !gamePresent)) {
            p /= std::string(kProjectFolder);
        }
    } else if (root) {
        return fail("Такого диска нет");
    }

    DirInfo info;
    info.Path = pathToUtf8(p);
    for (unsigned char c : info.Path) {
        if (c > 127) {
            info.NonASCII = true;
            break;
        }
    }
    info.Need = need;
    auto free = freeSpace(p);
    if (!free) {
        return std::unexpected(Error("Диск недоступен"));
    }
    info.Free = *free;
    info.Enough = info.Free >= info.Need + kDiskReserve;
    return info;
}

namespace {

// Writes and removes a file in the folder's state folder. Reached like every other write below the game
// folder: a link standing as the state folder is the launcher's own name and is removed as a link, and
// nothing below is followed out of the folder.
Status probeWritable(const std::filesystem::path& dir) {
    Folder game = ZTRY(Folder::open(dir, Missing::Create));
    const std::filesystem::path state(kStateDirName);
    if (auto entry = game.info(state); entry && entry->type == FileType::Symlink) {
        ZTRY(game.removeFile(state));
    }
    Folder own = ZTRY(game.folder(state, Missing::Create));
    ZTRY(own.writeFileAtomic("write.test", "ok"));
    (void)own.removeFile("write.test");  // the write proved the point; a leftover probe harms nothing
    return {};
}

}  // namespace

Result<std::string> Launcher::applyDir(std::string_view path) {
    DirInfo info = ZTRY(InspectDir(path));
    if (!probeWritable(pathFromUtf8(info.Path))) {
        return fail("Нет прав на запись в эту папку. Выберите другую.");
    }
    SettingsCopy copy;
    {
        MutexLock lock(mu_);
        set_.GameDir = info.Path;
        copy = copySettingsLocked();
    }
    saveSettings(copy);
    return info.Path;
}

Result<DirInfo> Launcher::PickDir() {
    std::string saved;
    {
        MutexLock lock(mu_);
        saved = set_.GameDir;
    }
    if (opt_.Shell == nullptr) {
        return fail("Выбор папки недоступен");
    }
    auto chosen = opt_.Shell->PickDir("Папка для игры ZARVEK PROJECT", saved);
    if (!chosen) {
        return fail("Не удалось открыть выбор папки");
    }
    if (chosen->empty()) {
        return DirInfo{};
    }
    return InspectDir(*chosen);
}

void Launcher::forgetFolderLocked() {
    // "ready" spoke of the old folder; left standing, the refresh that follows would keep it for an
    // unchanged manifest and never look at the new folder (or notice that the game is gone).
    setPhaseLocked(phase_ == Phase::Ready ? Phase::Boot : phase_, "папка игры сменилась");
    if (manCached_) {
        dropManifestLocked();
    }
}

// Holds the launcher busy while the game folder changes or the game is removed, so that no refresh or
// check job starts on a folder that is being replaced or deleted.
class Launcher::FolderChange {
  public:
    explicit FolderChange(Launcher& l) : l_(l) {}
    ~FolderChange() {
        if (held_) {
            MutexLock lock(l_.mu_);
            l_.folderBusy_ = false;
        }
    }
    // False when the launcher is not idle.
    bool begin() {
        MutexLock lock(l_.mu_);
        if (!l_.idleLocked()) {
            return false;
        }
        l_.folderBusy_ = held_ = true;
        return true;
    }

  private:
    Launcher& l_;
    bool held_ = false;
};

Status Launcher::SetGameDir(std::string_view path) {
    {
        FolderChange change(*this);
        if (!change.begin()) {
            return fail(std::string(kBusy));
        }
        ZTRY(applyDir(path));
        MutexLock lock(mu_);
        forgetFolderLocked();
    }
    refreshAfterChange();
    return {};
}

Status Launcher::UninstallGame() {
    int removed = 0;
    {
        FolderChange change(*this);
        if (!change.begin()) {
            return fail(std::string(kBusy));
        }
        std::string dir;
        {
            MutexLock lock(mu_);
            dir = set_.GameDir;
        }
        if (dir.empty()) {
            return fail("Игра не установлена");
        }
        removed = ZTRY(Uninstall(pathFromUtf8(dir)));
        SettingsCopy copy;
        {
            MutexLock lock(mu_);
            forgetFolderLocked();
            set_.GameDir.clear();
            instVer_.clear();
            copy = copySettingsLocked();
        }
        saveSettings(copy);
    }
    toast("ok", fmt::format("Игра удалена (файлов: {})", removed));
    refreshAfterChange();
    return {};
}

}  // namespace zarvek
