/*
 * Turns system error codes into short Russian errors, and reads or replaces whole files by path.
 * Both systemError overloads look for a portable condition and meet in systemErrorOf, which picks
 * the message. writeFileAtomic only prepares and opens the parent folder, then leaves the write to
 * writeFileAtomicIn; readFile collects a file in blocks under a size limit.
 */
#include "base/file.h"

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/folder.h"
#include "base/path_text.h"

namespace zarvek {

namespace {

// With no condition, or no words for it, the system's text becomes the message itself instead of
// the detail.
Error systemErrorOf(std::optional<std::errc> condition, std::string systemText) {
    const std::string_view words = condition ? systemErrorWords(*condition) : std::string_view();
    if (words.empty()) {
        return Error(std::move(systemText));
    }
    return Error(std::string(words)).withDetail(std::move(systemText));
}

}  // namespace

Error systemError(int code) {
    return systemErrorOf(systemErrorCondition(code), systemErrorText(code));
}

Error systemError(const std::error_code& code) {
    std::optional<std::errc> condition;
    // Generic codes already are errc values, while system codes need translating; any other
    // category leaves the condition empty.
    if (code.category() == std::generic_category()) {
        condition = static_cast<std::errc>(code.value());
    } else if (code.category() == std::system_category()) {
        condition = systemErrorCondition(code.value());
    }
    return systemErrorOf(condition, systemErrorText(code));
}

Error fileError(std::string_view what, const std::filesystem::path& path, int code) {
    return fileError(what, path, systemError(code));
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, const AtomicWrite& how) {
    std::error_code ec;
    std::filesystem::path parent = path.parent_path();
    // A bare name such as "a.txt" has no parent: nothing is created and "." is opened below.
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return fail(fileError("не удалось создать папку", parent, systemError(ec)));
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
        // The reported size only allows an early refusal and one allocation; the loop enforces the
        // limit on the bytes actually read.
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
        // Checked before appending, so out never exceeds the limit: with limit 10 and 8 bytes
        // held, 2 more pass and 3 fail.
        if (out.size() + *n > limit) {
            return fail(Error(fmt::format("файл {} слишком большой", pathToUtf8(path))));
        }
        out.append(buffer, *n);
    }
    return out;
}

}  // namespace zarvek
