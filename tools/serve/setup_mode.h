#pragma once
// zarvek-serve --setup / --uninstall: a real Installer with the setup page and its API on 127.0.0.1.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace zarvek::cli {
class StopSignal;
}

namespace zarvek::serve {

struct SetupServeOptions {
    bool install = false;    // --setup
    bool uninstall = false;  // --uninstall; wins over --setup, as in the launcher
    std::optional<std::string> payload;
    std::optional<std::string> pickAnswer;
    std::optional<int> paceMs;
    std::optional<int> launcherWaitMs;
    std::optional<int> removalWaitMs;

    bool wanted() const { return install || uninstall; }
};

// The flags of the setup modes on zarvek-serve's command line.
void addSetupOptions(CLI::App& program, SetupServeOptions& options);

// Runs the wizard until `stop` fires (a signal, or the page's finish or quit); returns the exit code.
int runSetupMode(const CLI::App& program, const SetupServeOptions& options, std::uint16_t port,
                 const std::filesystem::path& dataDir, cli::StopSignal& stop);

}  // namespace zarvek::serve
