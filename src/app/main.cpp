// ZarvekLauncher: the launcher, its installer and its uninstaller in one executable, by run mode.

#include <string>
#include <string_view>
#include <vector>

#include "app/fatal.h"
#include "app/launcher_mode.h"
#include "app/setup_mode.h"
#include "app/startup.h"
#include "platform/program.h"

int main(int argc, char** argv) {
    using namespace zarvek;
    // A damaged file is refused in every mode, before anything else is looked at.
    auto startup = readBuiltinStartup();
    if (!startup) {
        fatal(kDamagedLauncherMessage);
    }
    const std::vector<std::string> words = programArguments(argc, argv);
    std::vector<std::string_view> args(words.begin(), words.end());
    RunChoice choice = chooseRunMode(startup->defaults, args);
    if (choice.mode != RunMode::Launcher) {
        return runSetupMode(choice.mode, *startup);
    }
    return runLauncherMode(*startup, choice.afterUpdate);
}
