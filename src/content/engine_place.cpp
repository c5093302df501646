// Placement and clean-up. The rule throughout: only files recorded in the index, under paths that CleanRel
// accepts, are ever deleted, so the player's own files and anything outside the game folder are safe.

#include <memory>
#include <unordered_set>

#include "base/file.h"
#include "base/file_io.h"
#include "base/text.h"
#include "content/engine.h"

namespace zarvek {

namespace {

constexpr std::string_view kNewSuffix = ".zarvek-new";

std::string trimmedText(const std::filesystem::path& p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

// Removes `dir` and its parents while they are empty and strictly inside `root`.
void removeEmptyDirsBelow(const std::filesystem::path& root, const std::filesystem::path& dir) {
    const std::string top = trimmedText(root);
    std::string current = trimmedText(dir);
    while (current.size() > top.size() && current.compare(0, top.size(), top) == 0 &&
           (top.back() == '/' || current[top.size()] == '/')) {
        if (!removeEmptyFolder(current)) {
            return;
        }
        current = trimmedText(std::filesystem::path(current).parent_path());
    }
}

// Deletes one indexed file if its recorded path is acceptable; true when a file was deleted.
bool deleteIndexed(const std::filesystem::path& root, const std::string& recorded) {
    auto clean = CleanRel(recorded);
    if (!clean) {
        return false;  // an index edited by hand cannot reach outside the game folder
    }
    std::filesystem::path name = root / std::filesystem::path(*clean).make_preferred();
    // A file about to be deleted loses its read-only bit; makeWritable never follows a symbolic link, whose
    // target may lie outside the game folder.
    makeWritable(name);
    if (!removeFile(name)) {
        return false;
    }
    removeEmptyDirsBelow(root, name.parent_path());
    return true;
}

}  // namespace

void Engine::removeEmptyDirs(const std::filesystem::path& dir) const {
    removeEmptyDirsBelow(Dir, dir);
}

Status replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (auto existing = fileInfo(target, Links::DoNotFollow)) {
        if (existing->type == FileType::Directory) {
            // Only an empty folder goes; one with content stays and the move fails.
            ZTRY(removeEmptyFolder(target));
        } else {
            makeWritable(target);
        }
    }
    auto renamed = renameOver(source, target);
    if (renamed) {
        return {};
    }
    if (!removeFile(target)) {
        return renamed;
    }
    return renameOver(source, target);
}

Status copyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    auto in = File::openRead(source);
    if (!in) {
        return fail(fileError("не удалось открыть файл", source, in.error()));
    }
    auto out = File::create(target, 0666);
    if (!out) {
        return fail(fileError("не удалось создать файл", target, out.error()));
    }
    constexpr std::size_t kBlock = 262144;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        auto n = in->read(buffer.get(), kBlock);
        if (!n) {
            return fail(fileError("не удалось прочитать файл", source, n.error()));
        }
        if (*n == 0) {
            break;
        }
        if (auto written = out->writeAll(std::string_view(buffer.get(), *n)); !written) {
            return fail(fileError("не удалось записать", target, written.error()));
        }
    }
    if (auto closed = out->close(); !closed) {
        return fail(fileError("не удалось записать", target, closed.error()));
    }
    return {};
}

Status Engine::place(const std::filesystem::path& partial, task& t) {
    for (std::size_t i = 0; i < t.targets.size(); ++i) {
        const std::string& path = t.targets[i];
        std::filesystem::path name = target(path);
        std::error_code ec;
        std::filesystem::create_directories(name.parent_path(), ec);
        if (ec) {
            return fail(Error::wrapf(Error(ec.message()), "не удалось создать папку для {}: {}", path));
        }
        Status moved;
        if (i + 1 == t.targets.size()) {
            moved = replaceFile(partial, name);
        } else {
            std::filesystem::path copy = name;
            copy += kNewSuffix;
            moved = copyFile(partial, copy);
            if (moved) {
                moved = replaceFile(copy, name);
            }
            if (!moved) {
                (void)removeFile(copy);
            }
        }
        if (!moved) {
            return fail(fmt::format("не удалось заменить файл {} — закройте игру и повторите ({})", path,
                                    moved.error().text()));
        }
        auto placed = fileInfo(name, Links::Follow);
        if (!placed) {
            return fail(fileError("не удалось прочитать файл", name, placed.error()));
        }
        std::lock_guard lock(mu_);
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
        std::lock_guard lock(mu_);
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
    for (const std::string& path : obsolete) {
        if (deleteIndexed(Dir, path)) {
            ++deleted;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpDir(Dir), ec);
    saveIndexQuietly();
    return deleted;
}

Result<int> Uninstall(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return fail("папка игры не выбрана");
    }
    Index index = LoadIndex(dir);
    int deleted = 0;
    for (const auto& [path, entry] : index.Files) {
        if (deleteIndexed(dir, path)) {
            ++deleted;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(stateDir(dir), ec);
    (void)removeEmptyFolder(dir);
    return deleted;
}

}  // namespace zarvek
