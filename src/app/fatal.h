#pragma once

#include <string_view>

namespace zarvek {

// Tells the user why the program cannot go on and ends the process with exit code 1: the text always goes
// to standard error, and to a modal message captioned "ZARVEK PROJECT" when a display is available.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zarvek
