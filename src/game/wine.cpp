/*
 * Recognises Windows programs by their first bytes and fills Wine's registry by running one Wine
 * process per value, one after another; a non-zero exit code becomes an error Status.
 */
#include "game/wine.h"

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/path_text.h"
#include "platform/process.h"

namespace zarvek {

bool isWindowsProgram(const std::filesystem::path& program) {
    auto file = File::openRead(program);
    char mark[2] = {};
    // A file that cannot be opened or is shorter than two bytes gives false, not an error.
    return file && file->readExactlyAt(mark, sizeof mark, 0) && mark[0] == 'M' && mark[1] == 'Z';
}

std::filesystem::path findWine() {
    return findOnPath("wine");
}

std::string wineWindowsPath(const std::filesystem::path& unixPath) {
    // ".." is resolved by text alone, without following links: "/games/../sa/gta_sa.exe" ends as
    // "Z:\sa\gta_sa.exe".
    std::string p = pathToUtf8(std::filesystem::absolute(unixPath).lexically_normal());
    for (char& c : p) {
        if (c == '/') {
            c = '\\';
        }
    }
    return "Z:" + p;
}

namespace {

Status regAdd(const std::filesystem::path& wine, const std::string& name, const std::string& value,
              Duration wait) {
    // Each value is one argument of its own: nothing in it is read by a shell.
    std::vector<std::string> args = {"reg", "add", "HKCU\\Software\\SAMP", "/v", name, "/t", "REG_SZ", "/d",
                                     value, "/f"};
    int code = ZTRY(runAndWait(wine, args, wait));
    if (code != 0) {
        return fail(Error(fmt::format("wine reg add {} завершилась с кодом {}", name, code)));
    }
    return {};
}

}  // namespace

Status setSAMPRegistry(const std::filesystem::path& wine, const std::string& nick,
                       const std::filesystem::path& exe, Duration wait) {
    // The wait applies to each run, so two values may take twice as long. A name already written
    // stays if the path then fails.
    ZTRY(regAdd(wine, "PlayerName", nick, wait));
    if (!exe.empty()) {
        ZTRY(regAdd(wine, "gta_sa_exe", wineWindowsPath(exe), wait));
    }
    return {};
}

}  // namespace zarvek
