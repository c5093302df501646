/*
 * Takes the command words from argv as they are and finds the running executable through the /proc
 * link of the process.
 */
#include "cli/program.h"

namespace zarvek::cli {

std::vector<std::string> programArguments(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    return words;
}

std::filesystem::path programPath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, not an exception.
    return ec ? std::filesystem::path() : path;
}

void prepareStandardOutput() {}

}  // namespace zarvek::cli
