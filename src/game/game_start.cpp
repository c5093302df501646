/*
 * Chooses between a direct start and one through Wine, and keeps that choice for the registry
 * write and the start. forProgram settles it once: a non-empty wine_ sends both setSAMPRegistry
 * and start through Wine, an empty one means the local registry store and the program itself.
 */
#include "game/game_start.h"

#include "base/file.h"
#include "base/path_text.h"
#include "base/system.h"
#include "game/wine.h"
#include "platform/registry.h"

namespace zarvek {

namespace {

// A program of this system started directly must be executable; the game's files arrive without that bit.
Status makeExecutable(const std::filesystem::path& program) {
    std::error_code ec;
    using std::filesystem::perms;
    // The bits are added to the existing permissions, which otherwise stay as they are.
    std::filesystem::permissions(program, perms::owner_exec | perms::group_exec | perms::others_exec,
                                 std::filesystem::perm_options::add, ec);
    if (ec) {
        return fail(systemError(ec));
    }
    return {};
}

Status setRegistryValues(const Registry& registry, const std::string& nick,
                         const std::filesystem::path& gtaExe) {
    RegistryKey key = ZTRY(registry.create("Software\\SAMP"));
    ZTRY(key.setText("PlayerName", nick));
    // Without a path, a "gta_sa_exe" value stored earlier is left untouched.
    if (!gtaExe.empty()) {
        ZTRY(key.setText("gta_sa_exe", pathToUtf8(gtaExe.lexically_normal().make_preferred())));
    }
    return {};
}

}  // namespace

Result<GameStart> GameStart::forProgram(const std::filesystem::path& program, Registry registry) {
    GameStart start;
    start.program_ = program;
    start.registry_ = std::move(registry);
    start.windows_ = isWindowsProgram(program);
    // In the Windows build wine_ stays empty even for a Windows program, which is what selects the
    // direct start.
    if (start.windows_ && !kWindowsSystem) {
        start.wine_ = findWine();
        if (start.wine_.empty()) {
            return fail(Error(std::string(kWineMissing)));
        }
    }
    return start;
}

Status GameStart::setSAMPRegistry(const std::string& nick, const std::filesystem::path& gtaExe,
                                  Duration wait) const {
    if (!wine_.empty()) {
        // The qualification is needed: inside the class the member of the same name hides the free
        // function.
        return zarvek::setSAMPRegistry(wine_, nick, gtaExe, wait);
    }
    return setRegistryValues(registry_, nick, gtaExe);
}

Result<StartedProgram> GameStart::start(const std::vector<std::string>& args) const {
    const std::filesystem::path workDir = program_.parent_path();
    if (!wine_.empty()) {
        std::vector<std::string> wineArgs;
        wineArgs.reserve(args.size() + 1);
        // Wine takes the program as its first argument, and the game's own arguments follow in
        // their order.
        wineArgs.push_back(pathToUtf8(program_));
        wineArgs.insert(wineArgs.end(), args.begin(), args.end());
        return startWatched(wine_, wineArgs, workDir);
    }
    if (!kWindowsSystem) {
        ZTRY(makeExecutable(program_));
    }
    return startWatched(program_, args, workDir);
}

}  // namespace zarvek
