/*
 * Resolves the user's folders from environment variables, falling back to the usual places under
 * the home folder. Only absolute values count: envPath() turns an unset or relative variable into
 * an empty path, which its callers take as "not set". Documents and desktop are looked up in
 * user-dirs.dirs as well. The folders returned are neither created nor checked for existence.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/known_folders.h"

namespace zarvek {

namespace {

std::filesystem::path envPath(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] == '/') ? std::filesystem::path(v) : std::filesystem::path();
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs, where "$HOME/..." is the usual form.
std::filesystem::path xdgUserDir(const std::string& name, const std::filesystem::path& fallback) {
    std::filesystem::path config = envPath("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = KnownFolders::home() / ".config";
    }
    // If the file cannot be opened, the first getline fails and the fallback is returned.
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_" + name + "_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME/", 0) == 0) {
            // Dropping all six characters of "$HOME/" matters: "$HOME/Docs" leaves the relative
            // "Docs", while "/Docs" would be absolute and replace the home folder when joined.
            return KnownFolders::home() / value.substr(6);
        }
        if (!value.empty() && value[0] == '/') {
            return value;
        }
    }
    return fallback;
}

}  // namespace

std::filesystem::path KnownFolders::home() {
    if (auto h = envPath("HOME"); !h.empty()) {
        return h;
    }
    // Without a usable HOME, the account's passwd entry decides.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/tmp";
}

std::filesystem::path KnownFolders::roamingAppData() {
    if (auto p = envPath("XDG_CONFIG_HOME"); !p.empty()) {
        return p;
    }
    return home() / ".config";
}

std::filesystem::path KnownFolders::documents() {
    return xdgUserDir("DOCUMENTS", home() / "Documents");
}

std::filesystem::path KnownFolders::desktop() {
    return xdgUserDir("DESKTOP", home() / "Desktop");
}

std::filesystem::path KnownFolders::localAppData() {
    if (auto p = envPath("XDG_DATA_HOME"); !p.empty()) {
        return p;
    }
    return home() / ".local" / "share";
}

std::filesystem::path KnownFolders::programs() {
    return localAppData() / "applications";
}

std::filesystem::path defaultGameDir() {
    return KnownFolders::home() / "Games" / "ZARVEK PROJECT";
}

}  // namespace zarvek
