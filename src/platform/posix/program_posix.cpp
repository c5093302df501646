/*
 * Tells how this process was started: its executable's path, empty when the link cannot be read,
 * and its arguments without argv[0].
 */
#include "platform/program.h"

namespace zarvek {

std::filesystem::path runningExecutable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    if (argc <= 1) {
        return {};
    }
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace zarvek
