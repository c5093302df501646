/*
 * Builds the program's paths from the system's known folders. Each lookup is split in two: an
 * overload that takes the folders as arguments and only joins them, and one without arguments that
 * asks the system and passes the answers on. The fallbacks live in these functions, so callers
 * need not repeat them.
 */
#include "app/paths.h"

#include "platform/known_folders.h"
#include "platform/program.h"

namespace zarvek {

namespace {

constexpr const char* kDataFolderName = "ZarvekLauncher";
constexpr const char* kUserFilesName = "GTA San Andreas User Files";

}  // namespace

std::filesystem::path dataFolder(const std::filesystem::path& configHome,
                                 const std::filesystem::path& tempDir) {
    return (configHome.empty() ? tempDir : configHome) / kDataFolderName;
}

std::filesystem::path dataFolder() {
    std::error_code ec;
    // The error_code form reports failure without throwing; "/tmp" then stands in.
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return dataFolder(KnownFolders::roamingAppData(), ec ? std::filesystem::path("/tmp") : temp);
}

std::filesystem::path userFilesDir(const std::filesystem::path& documents,
                                   const std::filesystem::path& home) {
    if (!documents.empty()) {
        return documents / kUserFilesName;
    }
    if (!home.empty()) {
        return home / "Documents" / kUserFilesName;
    }
    return {};
}

std::filesystem::path userFilesDir() {
    return userFilesDir(KnownFolders::documents(), KnownFolders::home());
}

std::filesystem::path executablePath() {
    return runningExecutable();
}

}  // namespace zarvek
