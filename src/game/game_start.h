#pragma once
// How this system starts the game's program and hands the nickname to the SA-MP client. In the Windows
// build the program starts directly and the values go into the user's registry. Elsewhere a Windows
// program runs through Wine, whose own "reg" command writes Wine's registry, and a program of the system
// itself (a test's fake game) starts directly.

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zarvek {

class GameStart {
  public:
    // What starting `program` takes here. Fails, with the cause for the log, when it cannot start at all:
    // a Windows program on a system without Wine. `registry` is the store the SA-MP key goes into where
    // no Wine is used (the user's own; tests give one of their own).
    static Result<GameStart> forProgram(const std::filesystem::path& program,
                                        Registry registry = Registry::user());

    // Whether it is a Windows program: the SA-MP client, and so the registry hand-over, belongs to one.
    bool windowsProgram() const { return windows_; }
    // Whether Wine runs it: a start that fails is then most often Wine's own failure.
    bool throughWine() const { return !wine_.empty(); }

    // "PlayerName" and, when gtaExe is not empty, "gta_sa_exe" (the path as the game sees it) under
    // HKCU\Software\SAMP. Stops at the first failure. `wait` bounds Wine's "reg" where it is used.
    Status setSAMPRegistry(const std::string& nick, const std::filesystem::path& gtaExe, Duration wait) const;

    // Starts the program with `args` in its own folder, without waiting for it; its first process is
    // returned, to learn later whether it failed at once.
    Result<StartedProgram> start(const std::vector<std::string>& args) const;

  private:
    std::filesystem::path program_;
    std::filesystem::path wine_;  // empty: the program starts itself
    bool windows_ = false;
    Registry registry_ = Registry::user();
};

}  // namespace zarvek
