#include "base/file.h"

#include <cstdint>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "base/file_io.h"

namespace zarvek {

std::string systemErrorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

Error fileError(std::string_view what, const std::filesystem::path& path, int code) {
    return Error(fmt::format("{} {}: {}", what, path.string(), systemErrorText(code)));
}

namespace {

std::filesystem::path temporaryName(const std::filesystem::path& path, TemporaryName kind) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    if (kind == TemporaryName::Unique) {
        static std::mutex mutex;
        static std::mt19937_64 random{std::random_device{}()};
        std::uint64_t suffix = 0;
        {
            std::lock_guard lock(mutex);
            suffix = random();
        }
        tmp += fmt::format("-{:016x}", suffix);
    }
    return tmp;
}

// Removes the temporary file of a write that failed, then hands the error on.
Status abandon(const std::filesystem::path& tmp, Error why) {
    (void)removeFile(tmp);
    return fail(std::move(why));
}

}  // namespace

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, const AtomicWrite& how) {
    std::error_code ec;
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return fail(Error(fmt::format("не удалось создать папку {}: {}", parent.string(), ec.message())));
        }
    }
    std::filesystem::path tmp = temporaryName(path, how.temporary);
    if (how.temporary == TemporaryName::Fixed) {
        // A stray file of an earlier crash, or a link planted in its place, goes as it is (a link as a
        // link); the new temporary file is then created afresh, so nothing outside is ever written.
        (void)removeFile(tmp);
    }
    auto file = File::createNew(tmp, how.mode);
    if (!file) {
        return fail(fileError("не удалось создать файл", tmp, file.error()));
    }
    if (auto written = file->writeAll(data); !written) {
        return abandon(tmp, fileError("не удалось записать", tmp, written.error()));
    }
    // Without this flush a power cut after the rename can leave an empty file under the real name.
    if (auto flushed = file->flush(); !flushed) {
        return abandon(tmp, fileError("не удалось записать", tmp, flushed.error()));
    }
    if (auto closed = file->close(); !closed) {
        return abandon(tmp, fileError("не удалось записать", tmp, closed.error()));
    }
    if (auto renamed = renameOver(tmp, path); !renamed) {
        return abandon(tmp, fileError("не удалось заменить файл", path, renamed.error()));
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    (void)flushFolderEntries(parent);
    return {};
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
            return fail(Error(fmt::format("файл {} слишком большой", path.string())));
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
            return fail(Error(fmt::format("файл {} слишком большой", path.string())));
        }
        out.append(buffer, *n);
    }
    return out;
}

}  // namespace zarvek
