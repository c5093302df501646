/*
 * Reports success without touching the file or reading its path.
 */
#include "private_file.h"

namespace zarvek::publish {

Status restrictToOwner(const std::filesystem::path&) {
    return {};
}

}  // namespace zarvek::publish
