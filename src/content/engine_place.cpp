// Placement and clean-up. The rule throughout: only files recorded in the index, under paths that CleanRel
// accepts, are ever deleted, so the player's own files and anything outside the game folder are safe.

#include <memory>
#include <unordered_set>

#include "base/file.h"
#include "base/file_io.h"
#include "base/folder.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/engine.h"

namespace zarvek {

namespace {

constexpr std::string_view kNewSuffix = ".zarvek-new";

// A clean manifest path as a name relative to the game folder.
std::filesystem::path relativeName(std::string_view path) {
    std::filesystem::path p = pathFromUtf8(path);
    p.make_preferred();
    return p;
}

// Removes `dir` (relative to `root`) and its parents while they are empty; `root` itself is never reached.
void removeEmptyDirsBelow(const Folder& root, std::filesystem::path dir) {
    while (!dir.empty() && dir != ".") {
        if (!root.removeEmptyFolder(dir)) {
            return;
        }
        dir = dir.parent_path();
    }
}

// Deletes one indexed file if its recorded path is acceptable; true when a file was deleted. The name is
// reached from the game folder without following links, so a folder swapped for a link to somewhere else
// leads nowhere, and a link standing under the name is deleted as a link.
bool deleteIndexed(const Folder& root, const std::string& recorded) {
    auto clean = CleanRel(recorded);
    if (!clean) {
        return false;  // an index edited by hand cannot reach outside the game folder
    }
    std::filesystem::path name = relativeName(*clean);
    root.makeWritable(name);
    if (!root.removeFile(name)) {
        return false;
    }
    removeEmptyDirsBelow(root, name.parent_path());
    return true;
}

Status replaceIn(const Folder& from, const std::filesystem::path& source, const Folder& to,
                 const std::filesystem::path& target) {
    if (auto existing = to.info(target)) {
        if (existing->type == FileType::Directory) {
            // Only an empty folder goes; one with content stays and the move fails.
            ZTRY(to.removeEmptyFolder(target));
        } else {
            to.makeWritable(target);
        }
    }
    auto renamed = from.renameInto(source, to, target);
    if (renamed) {
        return {};
    }
    if (!to.removeFile(target)) {
        return renamed;
    }
    return from.renameInto(source, to, target);
}

// `shownSource` and `shownTarget` name the files in messages.
Status copyIn(const Folder& from, const std::filesystem::path& source,
              const std::filesystem::path& shownSource, const Folder& to, const std::filesystem::path& target,
              const std::filesystem::path& shownTarget) {
    auto in = from.openRead(source);
    if (!in) {
        return fail(fileError("не удалось открыть файл", shownSource, in.error()));
    }
    auto out = to.create(target, 0666);
    if (!out) {
        return fail(fileError("не удалось создать файл", shownTarget, out.error()));
    }
    constexpr std::size_t kBlock = 262144;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        auto n = in->read(buffer.get(), kBlock);
        if (!n) {
            return fail(fileError("не удалось прочитать файл", shownSource, n.error()));
        }
        if (*n == 0) {
            break;
        }
        if (auto written = out->writeAll(std::string_view(buffer.get(), *n)); !written) {
            return fail(fileError("не удалось записать", shownTarget, written.error()));
        }
    }
    // A copy is vouched for by the index like a download (see PartialFileSink::finish).
    if (!flushFileSystemReachesEveryFile()) {
        if (auto flushed = out->flush(); !flushed) {
            return fail(fileError("не удалось записать", shownTarget, flushed.error()));
        }
    }
    if (auto closed = out->close(); !closed) {
        return fail(fileError("не удалось записать", shownTarget, closed.error()));
    }
    return {};
}

// The folder that holds `path`, opened by its name, and the last element.
struct Located {
    Folder folder;
    std::filesystem::path name;
};

Result<Located> locate(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    Folder folder = ZTRY(Folder::open(parent.empty() ? std::filesystem::path(".") : parent));
    return Located{std::move(folder), path.filename()};
}

}  // namespace

void Engine::removeEmptyDirs(const std::filesystem::path& dir) const {
    auto root = Folder::open(Dir);
    auto relative = relativeBelow(Dir, dir);
    if (root && relative) {
        removeEmptyDirsBelow(*root, *relative);
    }
}

Status replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    Located from = ZTRY(locate(source));
    Located to = ZTRY(locate(target));
    return replaceIn(from.folder, from.name, to.folder, to.name);
}

Status copyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    auto from = locate(source);
    if (!from) {
        return fail(fileError("не удалось открыть файл", source, from.error()));
    }
    auto to = locate(target);
    if (!to) {
        return fail(fileError("не удалось создать файл", target, to.error()));
    }
    return copyIn(from->folder, from->name, source, to->folder, to->name, target);
}

Status Engine::place(const std::filesystem::path& partial, task& t) {
    // Every name is reached from the game folder without following a link, so a folder inside that was
    // swapped for a link to somewhere else makes placement fail instead of writing there.
    auto root = Folder::open(Dir);
    if (!root) {
        return fail(fileError("нет доступа к папке игры", Dir, root.error()));
    }
    auto partialName = relativeBelow(Dir, partial);
    if (!partialName) {
        return fail(fileError("не удалось открыть файл", partial, partialName.error()));
    }
    auto partialFolder = root->folder(partialName->parent_path());
    if (!partialFolder) {
        return fail(fileError("не удалось открыть файл", partial, partialFolder.error()));
    }
    const std::filesystem::path partialLeaf = partialName->filename();
    for (std::size_t i = 0; i < t.targets.size(); ++i) {
        const std::string& path = t.targets[i];
        const std::filesystem::path name = relativeName(path);
        auto folder = root->folder(name.parent_path(), Missing::Create);
        if (!folder) {
            return fail(Error::wrapf(folder.error(), "не удалось создать папку для {}: {}", path));
        }
        const std::filesystem::path leaf = name.filename();
        Status moved;
        if (i + 1 == t.targets.size()) {
            moved = replaceIn(*partialFolder, partialLeaf, *folder, leaf);
        } else {
            std::filesystem::path copy = leaf;
            copy += kNewSuffix;
            std::filesystem::path shown = Dir / name;
            shown += kNewSuffix;
            moved = copyIn(*partialFolder, partialLeaf, partial, *folder, copy, shown);
            if (moved) {
                moved = replaceIn(*folder, copy, *folder, leaf);
            }
            if (!moved) {
                // A leftover beside the target, which the next attempt replaces.
                (void)folder->removeFile(copy);
            }
        }
        if (!moved) {
            return fail(fmt::format("не удалось заменить файл {} — закройте игру и повторите ({})", path,
                                    moved.error().text()));
        }
        auto placed = folder->info(leaf);
        if (!placed) {
            return fail(fileError("не удалось прочитать файл", Dir / name, placed.error()));
        }
        MutexLock lock(mu_);
        index_.Files[path] = idxEntry{t.size, placed->mtimeNanos, t.hash};
        indexDirty_ = true;
        ++prog_.FilesDone;
        prog_.BytesDone += t.size - t.counted;
        t.counted = 0;
    }
    return {};
}

int Engine::Finish() {
    std::vector<std::string> obsolete;
    ensureIndexLoaded();
    {
        MutexLock lock(mu_);
        std::unordered_set<std::string> listed;
        listed.reserve(Man.Files.size());
        for (const MFile& f : Man.Files) {
            listed.insert(LowerPath(f.Path));
        }
        for (auto it = index_.Files.begin(); it != index_.Files.end();) {
            if (!listed.contains(LowerPath(it->first)) && !Man.Kept(it->first)) {
                obsolete.push_back(it->first);
                it = index_.Files.erase(it);
            } else {
                ++it;
            }
        }
        index_.Version = Man.Version;
        indexDirty_ = true;
    }
    int deleted = 0;
    if (auto root = Folder::open(Dir)) {
        for (const std::string& path : obsolete) {
            if (deleteIndexed(*root, path)) {
                ++deleted;
            }
        }
        // Leftover partial files only take space; the next download reuses or replaces them.
        (void)root->removeAll(std::filesystem::path(kStateDirName) / kTmpDirName);
    }
    saveIndexQuietly();
    return deleted;
}

Result<int> Uninstall(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return fail("папка игры не выбрана");
    }
    auto root = Folder::open(dir);
    if (!root) {
        return 0;  // nothing there to delete
    }
    Index index = LoadIndex(dir);
    int deleted = 0;
    for (const auto& [path, entry] : index.Files) {
        if (deleteIndexed(*root, path)) {
            ++deleted;
        }
    }
    // A link standing as the state folder is removed as a link.
    (void)root->removeAll(std::filesystem::path(kStateDirName));
    (void)removeEmptyFolder(dir);  // a folder that still holds the player's own files stays
    return deleted;
}

}  // namespace zarvek
