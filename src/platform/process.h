#pragma once
// Starting programs without waiting for them, and asking which programs run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace zarvek {

// Starts exe with args in workDir, in a session of its own, and does not wait for it. The arguments are
// passed as they are, never through a shell. On Windows a program that asks for elevation (error 740) is
// started through the shell's "open" verb instead, which asks the user.
Status startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir);

// A program started by startWatched: how it ended can be asked later, without waiting for it.
class StartedProgram {
  public:
    struct State;                // each half of the platform layer keeps its own
    StartedProgram() = default;  // a program whose end is never known
    explicit StartedProgram(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Its exit code once it has ended (128 plus the signal's number for a program a signal ended, as shells
    // show it); none while it runs or when its end cannot be known.
    std::optional<int> exitCode() const;

  private:
    std::shared_ptr<State> state_;
};

// As startDetached; the program's end can be asked for afterwards. A program started through the shell's
// "open" verb on Windows (elevation) gives no way to its end.
Result<StartedProgram> startWatched(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                    const std::filesystem::path& workDir);

// Runs exe with args (never through a shell), waits for it up to `wait` and returns its exit code; a
// program still running then is killed and the call fails.
Result<int> runAndWait(const std::filesystem::path& exe, const std::vector<std::string>& args, Duration wait);

// The first executable file called `name` in the folders of the PATH variable; empty when there is none.
std::filesystem::path findOnPath(std::string_view name);

// Whether a process of this user called `name` (compared ignoring case) runs from inside folder `dir`.
// Other users' processes never count, whatever they call themselves. A process runs "from" the folder of
// its program; for a Windows program run by Wine (a process whose program is Wine's loader), the program
// named by its first argument, with the drive Z: mapped back to the root. A process of this user and of
// that name whose program cannot be read counts as running from there.
bool processRunning(std::string_view name, const std::filesystem::path& dir);
#ifndef _WIN32
// The same over a process table laid out under another root than "/proc", for tests. Windows has no
// process table in files; its list comes from a snapshot of the system only.
bool processRunningIn(const std::filesystem::path& procRoot, std::string_view name,
                      const std::filesystem::path& dir);
#endif

// Shows a folder in the file manager (Explorer on Windows), or opens a file with its associated program,
// without waiting.
Status openInExplorer(const std::filesystem::path& path);

// Opens a web address in the user's browser, without waiting.
Status openInBrowser(const std::string& url);

}  // namespace zarvek
