/*
 * Checks a launcher description by the form of its fields alone.
 */
#include "content/launcher_info.h"

namespace zarvek {

bool LauncherInfo::complete() const {
    // Upper-case digits pass too, and Hash keeps its case.
    const bool hexHash =
        Hash.size() == 64 && Hash.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    return hexHash && Size >= 1 && Size <= kMaxLauncherSize && !URL.empty();
}

}  // namespace zarvek
