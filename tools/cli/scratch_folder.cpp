/*
 * Makes a randomly named folder under the system's temporary folder, hands it over in a move-only
 * object and deletes it with that object.
 */
#include "cli/scratch_folder.h"

#include <random>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path_text.h"

namespace zarvek::cli {

Result<ScratchFolder> ScratchFolder::create(std::string_view prefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        return fail(fmt::format("нет временной папки: {}", systemErrorText(ec)));
    }
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    // A name that exists already is someone else's: try another rather than use it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = temp / pathFromUtf8(fmt::format("{}-{:016x}", prefix, random()));
        // For a folder that is already there this returns false without an error, which leads to
        // the next name; a real error ends the attempts at once.
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
            return ScratchFolder(std::move(candidate));
        }
        if (ec) {
            return fail(
                fmt::format("не удалось создать папку в {}: {}", pathToUtf8(temp), systemErrorText(ec)));
        }
    }
    return fail(fmt::format("не удалось создать папку в {}", pathToUtf8(temp)));
}

ScratchFolder::~ScratchFolder() {
    // An empty path marks a moved-from object, whose folder now belongs to another one.
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

}  // namespace zarvek::cli
