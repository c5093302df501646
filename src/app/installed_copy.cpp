#include "app/installed_copy.h"

namespace zarvek {

void installedCopyCheck(const Defaults&, const std::filesystem::path&, Options&) {}

}  // namespace zarvek
