#include "support/stuck_file.h"

namespace zarvek::testing {

// Windows has no named pipe in the file system that a plain file open waits on.
StuckFile::StuckFile(const std::filesystem::path& path)
    : path_(path), reason_("no file whose open waits for a reader can be made on Windows") {}

StuckFile::~StuckFile() = default;

void StuckFile::hold() {}

void StuckFile::release() {}

std::string StuckFile::take() {
    return {};
}

}  // namespace zarvek::testing
