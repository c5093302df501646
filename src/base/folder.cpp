#include "base/folder.h"

#include <fmt/format.h>

namespace zarvek {

namespace {

Error outsideReason() {
    return Error("путь выходит за пределы папки");
}

std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& p) {
    std::filesystem::path normal = p.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

Status writeAtomicIn(const Folder& folder, const std::filesystem::path& name,
                     const std::filesystem::path& shown, std::string_view data) {
    std::filesystem::path tmp = name;
    tmp += ".tmp";
    auto file = folder.create(tmp, 0644);
    if (!file) {
        return fail(fileError("не удалось создать файл", shown.string() + ".tmp", file.error()));
    }
    if (auto written = file->writeAll(data); !written) {
        return fail(fileError("не удалось записать", shown.string() + ".tmp", written.error()));
    }
    // Without this flush a power cut after the rename can leave an empty file under the real name.
    if (auto flushed = file->flush(); !flushed) {
        return fail(fileError("не удалось записать", shown.string() + ".tmp", flushed.error()));
    }
    if (auto closed = file->close(); !closed) {
        return fail(fileError("не удалось записать", shown.string() + ".tmp", closed.error()));
    }
    if (auto renamed = folder.rename(tmp, name); !renamed) {
        return fail(fileError("не удалось переименовать файл", shown.string() + ".tmp", renamed.error()));
    }
    (void)folder.flushEntries();
    return {};
}

}  // namespace

Status Folder::writeFileAtomic(const std::filesystem::path& relative, std::string_view data) const {
    std::filesystem::path parent = relative.parent_path();
    if (parent.empty()) {
        return writeAtomicIn(*this, relative.filename(), relative, data);
    }
    auto folder = this->folder(parent, Missing::Create);
    if (!folder) {
        return fail(fileError("не удалось создать папку", parent, folder.error()));
    }
    return writeAtomicIn(*folder, relative.filename(), relative, data);
}

Result<std::filesystem::path> relativeBelow(const std::filesystem::path& root,
                                            const std::filesystem::path& path) {
    std::filesystem::path base = withoutTrailingSeparator(root);
    std::filesystem::path full = withoutTrailingSeparator(path);
    std::filesystem::path relative = full.lexically_relative(base);
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        return fail(outsideReason());
    }
    return relative;
}

Result<File> createBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                         unsigned permissions) {
    std::filesystem::path relative = ZTRY(relativeBelow(root, path));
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
    ZTRY(folder.folder(relative, Missing::Create));
    return {};
}

Status writeFileAtomicBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                            std::string_view data) {
    std::filesystem::path relative = ZTRY(relativeBelow(root, path));
    auto folder = Folder::open(root, Missing::Create);
    if (!folder) {
        return fail(fileError("нет доступа к папке", root, folder.error()));
    }
    return folder->writeFileAtomic(relative, data);
}

}  // namespace zarvek
