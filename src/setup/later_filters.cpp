/*
 * Judges by spelling alone which paths the deferred removal may be given. laterFile and SafeTree
 * look at names, cmdSafe at characters and form, so a file or tree has to pass its name check and
 * cmdSafe as well. The name checks work on the cleaned path, where "x/ZarvekLauncher/../other"
 * counts as "other".
 */
#include "setup/later_filters.h"

#include <filesystem>
#include <string>

#include "base/names.h"
#include "base/path_text.h"
#include "base/text.h"
#include "platform/deferred_removal.h"

namespace zarvek::setup {

namespace {

std::filesystem::path cleaned(std::string_view path) {
    std::filesystem::path p = pathFromUtf8(path).lexically_normal();
    // "a/b/" cleans to "a/b/" with an empty file name; the folder is "a/b".
    if (p.has_parent_path() && p.filename().empty()) {
        p = p.parent_path();
    }
    return p;
}

}  // namespace

bool laterFile(std::string_view path) {
    std::string base = pathToUtf8(cleaned(path).filename());
    const std::string exe(kLauncherExeName);
    return text::equalFoldAscii(base, exe) || text::equalFoldAscii(base, exe + ".old") ||
           text::equalFoldAscii(base, exe + ".new");
}

bool SafeTree(std::string_view path) {
    std::filesystem::path p = cleaned(path);
    std::string base = pathToUtf8(p.filename());
    constexpr std::string_view prefix = "ZarvekSetup-";
    if (base.starts_with(prefix) && base.size() > prefix.size()) {
        return true;
    }
    if (base == "ZarvekLauncher") {
        return true;
    }
    // These two names are too common to accept alone: "/a/ZarvekLauncher/thumbs" passes,
    // "/a/thumbs" does not.
    return (base == "webview" || base == "thumbs") && p.parent_path().filename() == "ZarvekLauncher";
}

bool cmdSafe(std::string_view path) {
    if (deferredRemovalBadChar(path)) {
        return false;
    }
    std::filesystem::path p = cleaned(path);
    // A root is its own parent, so the comparison refuses "/".
    return p.is_absolute() && p.parent_path() != p;
}

}  // namespace zarvek::setup
