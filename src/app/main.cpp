// ZarvekLauncher: the launcher, its installer and its uninstaller in one executable, by run mode.

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/builtin_defaults.h"
#include "app/fatal.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    using namespace zarvek;
    auto startup = readStartup(builtinDefaultsText());
    if (!startup) {
        fatal(kDamagedLauncherMessage);
    }
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    RunChoice choice = chooseRunMode(startup->defaults, args);
    // The windows of the run modes are not built yet: say which one this start would open.
    fmt::print("ZarvekLauncher {}: {}{}\n", startup->defaults.Version, runModeName(choice.mode),
               choice.afterUpdate ? " --after-update" : "");
    return 0;
}
