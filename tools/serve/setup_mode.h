#pragma once
// zarvek-serve --setup / --uninstall: a real Installer with the setup page and its API on 127.0.0.1.

#include <string>
#include <vector>

namespace zarvek::serve {

// Runs until SIGINT or SIGTERM (or the page's finish or quit); returns the exit code.
int runSetupMode(const std::string& mode, const std::vector<std::string>& args);

}  // namespace zarvek::serve
