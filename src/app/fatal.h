#pragma once

#include <string_view>

namespace zarvek {

// Tells the user why the program cannot go on and ends the process with exit code 1. Without a window
// toolkit yet, the message goes to standard error.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zarvek
