#pragma once
// The file layer's FileInfo from what a stat call reports: one conversion for the file and the folder
// halves, so that both tell the same type, size and time of an entry. Included only by posix/ sources.

#include <sys/stat.h>

#include "base/file_io.h"

namespace zarvek {

FileInfo fileInfoOf(const struct ::stat& st);

}  // namespace zarvek
