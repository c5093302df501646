/*
 * Measures the least work the engine could be compared with: one lstat per file in a single
 * thread, and one openssl process that gets all the files on its command line.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "baselines.h"

namespace zarvek::bench {

const char* const kHashBaseline = "openssl dgst -sha256";

long long countRegularFiles(const std::filesystem::path& root, const std::vector<MFile>& files) {
    const std::string base = root.string() + "/";
    std::string name;
    long long regular = 0;
    for (const MFile& f : files) {
        name.assign(base);
        name.append(f.Path);
        struct ::stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ++regular;
        }
    }
    return regular;
}

bool hashFilesBaseline(const std::vector<std::filesystem::path>& files) {
    std::string command = "openssl dgst -sha256";
    for (const std::filesystem::path& file : files) {
        command += " '" + file.string() + "'";
    }
    command += " >/dev/null";
    // Zero needs both a shell that ran and an openssl that read every file; a missing program
    // makes this false as well.
    return std::system(command.c_str()) == 0;
}

}  // namespace zarvek::bench
