// Placement and clean-up. The rule throughout: only files recorded in the index, under paths that CleanRel
// accepts, are ever deleted, so the player's own files and anything outside the game folder are safe.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_set>

#include "base/file.h"
#include "base/text.h"
#include "content/engine.h"
#include "content/engine_internal.h"

namespace zarvek {

using engine_detail::errnoText;
using engine_detail::Fd;
using engine_detail::mtimeNanos;

namespace {

constexpr std::string_view kNewSuffix = ".zarvek-new";

// Clears the read-only bit of a file about to be replaced or deleted. A symbolic link is left alone:
// changing the mode through it would reach the file it points to, which may lie outside the game folder.
void makeWritable(const std::filesystem::path& path) {
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::chmod(path.c_str(), 0644);
    }
}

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
        if (::rmdir(current.c_str()) != 0) {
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
    makeWritable(name);
    if (::unlink(name.c_str()) != 0) {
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
    struct ::stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // Only an empty folder goes; one with content stays and the move fails.
            if (::rmdir(target.c_str()) != 0) {
                return fail(errnoText(errno));
            }
        } else {
            makeWritable(target);
        }
    }
    if (::rename(source.c_str(), target.c_str()) == 0) {
        return {};
    }
    int renameError = errno;
    if (::unlink(target.c_str()) != 0) {
        return fail(errnoText(renameError));
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        return fail(errnoText(errno));
    }
    return {};
}

Status copyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        return fail(fileError("не удалось открыть файл", source, errno));
    }
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) {
        return fail(fileError("не удалось создать файл", target, errno));
    }
    constexpr std::size_t kBlock = 262144;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.get(), kBlock);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(fileError("не удалось прочитать файл", source, errno));
        }
        if (n == 0) {
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buffer.get() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return fail(fileError("не удалось записать", target, errno));
            }
            done += w;
        }
    }
    if (int code = out.close(); code != 0) {
        return fail(fileError("не удалось записать", target, code));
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
                ::unlink(copy.c_str());
            }
        }
        if (!moved) {
            return fail(fmt::format("не удалось заменить файл {} — закройте игру и повторите ({})", path,
                                    moved.error().text()));
        }
        struct ::stat st {};
        if (::stat(name.c_str(), &st) != 0) {
            return fail(fileError("не удалось прочитать файл", name, errno));
        }
        std::lock_guard lock(mu_);
        index_.Files[path] = idxEntry{t.size, mtimeNanos(st), t.hash};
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
            listed.insert(text::toLowerAscii(f.Path));
        }
        for (auto it = index_.Files.begin(); it != index_.Files.end();) {
            if (!listed.contains(text::toLowerAscii(it->first)) && !Man.Kept(it->first)) {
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
    ::rmdir(dir.c_str());
    return deleted;
}

}  // namespace zarvek
