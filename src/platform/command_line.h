#pragma once
// The command line of a Windows program. Windows hands a program one text, which the C runtime and
// CommandLineToArgvW split back into arguments; these quote each argument so that it comes back exactly.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarvek {

// One argument as the command line must hold it: as it is when it is not empty and has no blank, tab or
// double quote; otherwise in double quotes, every inner double quote escaped with a backslash and every
// run of backslashes before a double quote (the closing one included) doubled.
std::string quoteArgument(std::string_view arg);

// The arguments quoted and joined by single blanks.
std::string joinArguments(const std::vector<std::string>& args);

// The whole command line: the program in double quotes (a Windows path holds none), then the arguments.
std::string commandLine(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace zarvek
