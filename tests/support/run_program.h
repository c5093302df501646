#pragma once
// Runs a built program of ours as a child process, for tests of executables. The arguments reach the
// program as they are (never through a shell); on Windows they are quoted by the rules the program's
// start-up code reads them back with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "support/environment.h"

namespace zarvek::testing {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs exe with args (stdin empty), waits for it and returns its exit code and what it printed (as text,
// "\n" ending each line whatever the system's line end). Each entry
// of env, "NAME=value", replaces or adds that variable of this process's environment; "NAME" alone removes
// it.
ProgramResult runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// The system's number of a running process.
using ProcessId = std::int64_t;

// A program of ours started in the background with no arguments, stdin empty and its output in
// LOGS/NAME.out and LOGS/NAME.err; killed with the object when it still runs.
class StartedProgram {
  public:
    StartedProgram(const std::filesystem::path& exe, const std::vector<std::string>& env,
                   const std::filesystem::path& logs, const std::string& name);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    ProcessId pid() const;
    // The exit code once it has ended within the time; -1 when it was killed by a signal, -2 when it
    // still runs.
    int waitExit(Duration timeout);
    void kill9();

  private:
    std::intptr_t process_;  // the OS half's handle; -1 once it has ended
};

// A program of ours running in the background (stdin empty, stderr shared with the test) whose standard
// output the test reads as it comes; killed with the object when it still runs.
class RunningProgram {
  public:
    // Throws when the program cannot be started. env as for runProgram.
    RunningProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The next line of its output without the line end; what came of a line so far when the output ends
    // or the time is up first (empty when nothing did).
    std::string readLine(Duration timeout = std::chrono::seconds(30));
    // The exit code once it has ended by itself within the time; -1 when it was killed by a signal, -2
    // when it still runs.
    int waitExit(Duration timeout = std::chrono::seconds(30));
    // How a console program is asked to stop: SIGTERM or SIGINT; on Windows both are a Ctrl+Break event
    // to its own process group (a Ctrl+C event cannot be aimed at one program there).
    enum class Stop { Terminate, Interrupt };
    // Asks it to stop and returns waitExit's answer, or kStopNotDelivered when the system could not pass
    // the request on, or may have lost it (Wine without a terminal has no console to carry a Ctrl+Break).
    int stop(Stop how = Stop::Terminate, Duration timeout = std::chrono::seconds(30));
    static constexpr int kStopNotDelivered = -3;
    // Ends it at once.
    void kill();

  private:
    std::intptr_t process_;  // -1 once it has ended
    std::intptr_t output_;
    std::string pending_;  // read but not yet returned
};

}  // namespace zarvek::testing
