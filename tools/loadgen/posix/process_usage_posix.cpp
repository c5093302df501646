/*
 * Reads both figures from Linux's /proc entries for the calling process.
 */
#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "loadgen/api_load.h"

namespace zarvek::loadgen {

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) {
            ++n;
        }
        ::closedir(d);
        n -= 3;  // ".", ".." and the listing itself
    }
    return n;
}

std::int64_t residentKiB() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    // The file counts pages: 2560 resident pages of 4096 bytes give 2560 * 4 = 10240 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace zarvek::loadgen
