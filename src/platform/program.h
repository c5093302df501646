#pragma once
// The running program as the system knows it: its file and its command line.

#include <filesystem>
#include <string>
#include <vector>

namespace zarvek {

// The full path of the running executable; empty when the system cannot tell it.
std::filesystem::path runningExecutable();

// The arguments after the program's name, as UTF-8. On Windows they are read from the wide command line,
// since main's own argv holds them in the ANSI code page; elsewhere they are argv as it is.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace zarvek
