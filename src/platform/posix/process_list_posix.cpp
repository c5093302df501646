#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process.h"

namespace zarvek {

namespace {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

bool processRunning(const std::filesystem::path& exe) {
    std::error_code ec;
    std::filesystem::path wanted = std::filesystem::weakly_canonical(exe, ec);
    if (ec) {
        wanted = exe.lexically_normal();
    }
    const bool exists = std::filesystem::exists(wanted, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) {
            continue;
        }
        std::error_code linkError;
        std::filesystem::path image = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (!linkError && (image == wanted || (exists && sameFile(image, wanted)))) {
            return true;
        }
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::string first;
        std::getline(cmdline, first, '\0');
        if (first.empty()) {
            continue;
        }
        std::filesystem::path named(first);
        if (named.is_absolute() && named.lexically_normal() == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace zarvek
