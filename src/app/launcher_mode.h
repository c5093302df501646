#pragma once
// Launcher mode: the launcher window over a running `Launcher`, one at a time.

#include "app/startup.h"

namespace zarvek {

// Runs the launcher until its window closes; the process's exit code.
int runLauncherMode(const Startup& startup, bool afterUpdate);

}  // namespace zarvek
