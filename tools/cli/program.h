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

// Standard output and error carry the same bytes on every system: UTF-8 text with "\n" line ends, so that
// a script reading a public key or a block's JSON gets no "\r" on Windows, where the C library would
// write "\r\n" and the console would show UTF-8 in its OEM code page. A console is set to show UTF-8
// for as long as the program runs. Does nothing where that is so already.
void prepareStandardOutput();

}  // namespace zarvek::cli
