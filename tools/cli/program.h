#pragma once
// This program as the system started it: the words of its command line, the file it runs from and the
// text of its console.

#include <filesystem>
#include <string>
#include <vector>

namespace zarvek::cli {

// The words after the program's name, as UTF-8. On Windows `argv` holds them in the ANSI code page, which
// cannot carry every name (a Cyrillic folder on a Western system), so they are read again from the wide
// command line there; elsewhere they are `argv` as given.
std::vector<std::string> programArguments(int argc, char** argv);

// The running executable's full path; empty when the system cannot tell.
std::filesystem::path programPath();

// Makes the console show this program's UTF-8 output as UTF-8 for as long as it runs (Windows consoles
// start in an OEM code page that turns Russian text into garbage). Output into pipes and files is the
// same bytes either way. Does nothing where terminals take UTF-8 already.
void useUtf8Console();

}  // namespace zarvek::cli
