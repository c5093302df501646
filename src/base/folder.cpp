#include "base/folder.h"

#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "base/thread_safety.h"

namespace zarvek {

namespace {

Error outsideReason() {
    return Error("путь выходит за пределы папки");
}

// Normalizing keeps a final separator, which leaves the last element empty: "/srv/data/" becomes
// "/srv/data" here. A bare "/" has no relative part and stays as it is.
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& p) {
    std::filesystem::path normal = p.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// Random suffixes for temporary names that several writers may pick at the same time.
class UniqueSuffixes {
  public:
    std::uint64_t next() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        return random_();
    }

  private:
    Mutex mu_;
    std::mt19937_64 random_ GUARDED_BY(mu_){std::random_device{}()};
};

std::filesystem::path temporaryName(const std::filesystem::path& name, TemporaryName kind) {
    std::filesystem::path tmp = name;
    tmp += ".tmp";
    if (kind == TemporaryName::Unique) {
        static UniqueSuffixes suffixes;
        tmp += fmt::format("-{:016x}", suffixes.next());
    }
    return tmp;
}

}  // namespace

Status writeFileAtomicIn(const Folder& folder, const std::filesystem::path& name,
                         const std::filesystem::path& shown, std::string_view data, const AtomicWrite& how) {
    const std::filesystem::path tmp = temporaryName(name, how.temporary);
    std::filesystem::path shownTmp = shown;
    shownTmp.replace_filename(tmp.filename());
    // Whatever stands under the temporary name (a stray file of a crash, a link planted there) goes as it
    // is; the new file is created afresh in this folder, so nothing outside is ever written.
    auto file = folder.create(tmp, how.mode);
    if (!file) {
        return fail(fileError("не удалось создать файл", shownTmp, file.error()));
    }
    auto abandon = [&](std::string_view what, const Error& reason) {
        // The write has failed already; that is the error to report, not how the clean-up went.
        (void)file->close();
        (void)folder.removeFile(tmp);
        return fail(fileError(what, shownTmp, reason));
    };
    // The umask may have narrowed the bits: an executable written here must stay executable.
    if (auto set = file->setPermissions(how.mode); !set) {
        return abandon("не удалось задать права файла", set.error());
    }
    if (auto written = file->writeAll(data); !written) {
        return abandon("не удалось записать", written.error());
    }
    // Without this flush a power cut after the rename can leave an empty file under the real name.
    if (auto flushed = file->flush(); !flushed) {
        return abandon("не удалось записать", flushed.error());
    }
    if (auto closed = file->close(); !closed) {
        return abandon("не удалось записать", closed.error());
    }
    if (auto renamed = folder.rename(tmp, name); !renamed) {
        (void)folder.removeFile(tmp);  // the failed rename is the error; a leftover goes with the next write
        return fail(fileError("не удалось заменить файл", shown, renamed.error()));
    }
    // Makes the rename itself durable; a failure here leaves a complete file either way.
    (void)folder.flushEntries();
    return {};
}

Status Folder::writeFileAtomic(const std::filesystem::path& relative, std::string_view data,
                               const AtomicWrite& how) const {
    std::filesystem::path parent = relative.parent_path();
    // A plain "a.json" has no parent and is written through this folder's own handle.
    if (parent.empty()) {
        return writeFileAtomicIn(*this, relative.filename(), relative, data, how);
    }
    auto folder = this->folder(parent, Missing::Create);
    if (!folder) {
        return fail(fileError("не удалось создать папку", parent, folder.error()));
    }
    return writeFileAtomicIn(*folder, relative.filename(), relative, data, how);
}

Result<std::filesystem::path> relativeBelow(const std::filesystem::path& root,
                                            const std::filesystem::path& path) {
    std::filesystem::path base = withoutTrailingSeparator(root);
    std::filesystem::path full = withoutTrailingSeparator(path);
    std::filesystem::path relative = full.lexically_relative(base);
    // The root itself gives ".", "/srv/data/../x" against "/srv/data" gives "../x", and an
    // absolute path against a relative one gives an empty result. Whole elements are compared, so
    // a name like "..x" passes.
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        return fail(outsideReason());
    }
    return relative;
}

Result<File> createBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                         unsigned permissions) {
    std::filesystem::path relative = ZTRY(relativeBelow(root, path));
    // The root must already exist here, unlike in the functions that pass Missing::Create.
    Folder folder = ZTRY(Folder::open(root));
    return folder.create(relative, permissions);
}

Result<File> openReadWriteBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                                unsigned permissions) {
    std::filesystem::path relative = ZTRY(relativeBelow(root, path));
    Folder folder = ZTRY(Folder::open(root));
    return folder.openReadWrite(relative, permissions);
}

Status createFoldersBelow(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::filesystem::path relative = ZTRY(relativeBelow(root, path));
    Folder folder = ZTRY(Folder::open(root, Missing::Create));
    // The opened folder is dropped at once; only its creation matters.
    ZTRY(folder.folder(relative, Missing::Create));
    return {};
}

Status writeFileAtomicBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                            std::string_view data) {
    std::filesystem::path relative = ZTRY(relativeBelow(root, path));
    auto folder = Folder::open(root, Missing::Create);
    if (!folder) {
        // The folder layer's error carries just the system's reason, so the root's name is added
        // here.
        return fail(fileError("нет доступа к папке", root, folder.error()));
    }
    return folder->writeFileAtomic(relative, data);
}

}  // namespace zarvek
