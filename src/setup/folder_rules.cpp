#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/text.h"
#include "platform/deferred_removal.h"
#include "platform/system_words.h"
#include "setup/installer.h"

namespace zarvek::setup {

namespace {

constexpr std::string_view kFolderName = "ZARVEK PROJECT";
constexpr std::size_t kLongestDir = 200;

std::filesystem::path cleanDir(std::string_view path) {
    std::filesystem::path p = pathFromUtf8(path).lexically_normal();
    if (p.has_parent_path() && p.filename().empty()) {
        p = p.parent_path();
    }
    return p;
}

bool isRoot(const std::filesystem::path& p) {
    // An empty path would pass as a root too, so both callers deal with that case first.
    return p.parent_path() == p;
}

std::string_view characterName(char c) {
    switch (c) {
        case '"':
            return "кавычка";
        case '\r':
            return "возврат каретки";
        case '\n':
            return "перевод строки";
        default:
            return "нулевой символ";
    }
}

}  // namespace

std::string checkDir(std::string_view path) {
    if (path.empty()) {
        return "Выберите папку для лаунчера";
    }
    const std::filesystem::path p = pathFromUtf8(path);
    if (!p.is_absolute()) {
        return fmt::format("Укажите полный путь, например {}", kSystemWords.exampleLauncherDir);
    }
    if (path.size() > kLongestDir) {
        return "Слишком длинный путь — выберите папку поближе к корню диска";
    }
    // The uninstaller hands the folder to the deferred removal, which must be able to name it: a folder it
    // could not remove is refused now rather than left behind later.
    if (auto bad = deferredRemovalBadChar(path)) {
        return fmt::format("В пути есть недопустимый знак ({}) — выберите другую папку", characterName(*bad));
    }
    if (isRoot(cleanDir(path))) {
        return "Нельзя ставить прямо в корень диска — выберите папку";
    }
    if (auto info = fileInfo(p, Links::Follow); info && info->type != FileType::Directory) {
        return "По этому пути лежит файл, а не папка";
    }
    return {};
}

std::string tidyDir(std::string_view typed) {
    std::string_view trimmed = text::trim(typed);
    if (trimmed.empty() || !pathFromUtf8(trimmed).is_absolute()) {
        return std::string(trimmed);
    }
    std::filesystem::path p = cleanDir(trimmed);
    if (text::equalFoldAscii(pathToUtf8(p.filename()), kFolderName)) {
        return pathToUtf8(p);
    }
    if (isRoot(p)) {
        return pathToUtf8(p / kFolderName);
    }
    std::error_code ec;
    if (!std::filesystem::exists(p / kLauncherExeName, ec)) {
        // A folder that already holds other things gets a folder of our own inside it, so that the
        // uninstaller never has a reason to touch what was there before.
        std::filesystem::directory_iterator it(p, ec);
        if (!ec && it != std::filesystem::directory_iterator()) {
            return pathToUtf8(p / kFolderName);
        }
    }
    return pathToUtf8(p);
}

}  // namespace zarvek::setup
