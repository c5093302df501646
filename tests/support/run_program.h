#pragma once
// Runs a built program of ours as a child process, for tests of executables.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"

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

// A program of ours started in the background with no arguments, stdin empty and its output in
// LOGS/NAME.out and LOGS/NAME.err; killed with the object when it still runs.
class StartedProgram {
  public:
    StartedProgram(const std::filesystem::path& exe, const std::vector<std::string>& env,
                   const std::filesystem::path& logs, const std::string& name);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code once it has ended within the time; -1 when it was killed by a signal, -2 when it
    // still runs.
    int waitExit(Duration timeout);
    void kill9();

  private:
    pid_t pid_ = -1;
};

}  // namespace zarvek::testing
