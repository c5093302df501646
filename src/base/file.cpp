#include "base/file.h"

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/folder.h"
#include "base/path_text.h"

namespace zarvek {

Error fileError(std::string_view what, const std::filesystem::path& path, int code) {
    return Error(fmt::format("{} {}: {}", what, pathToUtf8(path), systemErrorText(code)));
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, const AtomicWrite& how) {
    std::error_code ec;
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return fail(Error(
                fmt::format("не удалось создать папку {}: {}", pathToUtf8(parent), systemErrorText(ec))));
        }
    }
    // The folder is the caller's choice (links in its path are followed); the file itself is written in it.
    auto folder = Folder::open(parent.empty() ? std::filesystem::path(".") : parent);
    if (!folder) {
        return fail(fileError("нет доступа к папке", parent, folder.error()));
    }
    return writeFileAtomicIn(*folder, path.filename(), path, data, how);
}

Result<std::string> readFile(const std::filesystem::path& path, std::size_t limit) {
    auto file = File::openRead(path);
    if (!file) {
        return fail(fileError("не удалось открыть файл", path, file.error()));
    }
    auto info = file->info();
    if (!info) {
        return fail(fileError("не удалось прочитать файл", path, info.error()));
    }
    if (info->type == FileType::Directory) {
        return fail(fileError("не удалось прочитать файл", path, isDirectoryReason()));
    }
    std::string out;
    if (info->size > 0) {
        if (static_cast<std::uint64_t>(info->size) > limit) {
            return fail(Error(fmt::format("файл {} слишком большой", pathToUtf8(path))));
        }
        out.reserve(static_cast<std::size_t>(info->size));
    }
    char buffer[65536];
    for (;;) {
        auto n = file->read(buffer, sizeof buffer);
        if (!n) {
            return fail(fileError("не удалось прочитать файл", path, n.error()));
        }
        if (*n == 0) {
            break;
        }
        if (out.size() + *n > limit) {
            return fail(Error(fmt::format("файл {} слишком большой", pathToUtf8(path))));
        }
        out.append(buffer, *n);
    }
    return out;
}

}  // namespace zarvek
