#pragma once
// The process primitives the OS halves of the test support provide to its portable part. A handle is a
// process id or a pipe descriptor on POSIX and a HANDLE on Windows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace zarvek::testing::os {

using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

// Where a child's standard output or error goes.
struct Output {
    enum class To {
        Inherit,  // this process's own
        File,     // created or emptied
        Pipe,     // a pipe whose reading end comes back to the caller
    };
    To to = To::Inherit;
    std::filesystem::path file;
};

struct Child {
    Handle process = kNoHandle;
    Handle outPipe = kNoHandle;  // when stdout is Output::To::Pipe
};

// Starts exe with args and exactly the environment `env` ("NAME=value" entries), stdin empty. Throws when
// it cannot.
Child startProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const Output& out, const Output& err);

// The exit code (-1 after a signal) once the process has ended, waiting at most `timeout` (nullopt: as
// long as it takes); nullopt when it still runs. A process seen ended is released: its handle is gone.
std::optional<int> waitProcess(Handle process, std::optional<Duration> timeout);
// Ends the process at once, waits for it and releases it.
void killProcess(Handle process);
enum class StopRequest { Terminate, Interrupt };
// Asks the process to stop as a console program is asked to; does not wait. False when the request could
// not be sent.
bool requestStop(Handle process, StopRequest how);
// Whether a stop request that was sent may still never arrive here (so that a program still running after
// one proves nothing).
bool stopsMayBeLost();
std::int64_t processId(Handle process);

// A program's captured output as text with "\n" line ends: a Windows program's C runtime writes "\r\n" for
// each "\n" in text mode.
std::string asText(std::string output);

// Appends what arrives on the pipe before the deadline; false at its end or when the time is up first.
bool readPipe(Handle pipe, std::string& into, SteadyTime deadline);
void closePipe(Handle pipe);

}  // namespace zarvek::testing::os
