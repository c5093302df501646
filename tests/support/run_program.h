#pragma once
// Runs a built program of ours as a child process, for tests of executables.

#include <filesystem>
#include <string>
#include <vector>

namespace zarvek::testing {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs exe with args (stdin empty), waits for it and returns its exit code and what it printed. Each entry
// of env, "NAME=value", replaces or adds that variable of this process's environment; "NAME" alone removes
// it.
ProgramResult runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// This process's environment with the changes of env applied, in the form runProgram takes.
std::vector<std::string> environmentWith(const std::vector<std::string>& env);

}  // namespace zarvek::testing
