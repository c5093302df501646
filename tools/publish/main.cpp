// zarvek-publish: the project's release tool (signing keys, signed files, the launcher's defaults block).

#include <map>

#include "cli/cli.h"
#include "commands.h"
#include "publish_commands_content.h"

// Registers the commands in a loop, each under the address of its own CLI::App, so that the parsed
// command finds its run function by pointer instead of by comparing names. A run that fails is
// reported against that command.
int main(int argc, char** argv) {
    using namespace zarvek;
    using namespace zarvek::publish;
    CLI::App program(
        "Инструмент выпуска проекта: ключи подписи, подписанные файлы, встроенный блок настроек.",
        "zarvek-publish");
    cli::prepare(program);
    program.require_subcommand(1);
    std::map<const CLI::App*, CommandRun> runs;
    for (const CommandDef& def : {kKeygenCommand, kManifestCommand, kPruneCommand, kSignCommand,
                                  kVerifyCommand, kLauncherCommand, kDefaultsCommand}) {
        CLI::App* command = cli::addCommand(program, std::string(def.name), std::string(def.description));
        runs.emplace(command, def.define(*command));
    }
    if (auto exit = cli::parse(program, argc, argv)) {
        return *exit;
    }
    // Exactly one command is required, so after a successful parse front() exists and at() finds
    // its entry.
    const CLI::App* chosen = program.get_subcommands().front();
    if (auto done = runs.at(chosen)(); !done) {
        return cli::failed(*chosen, done.error());
    }
    return cli::kDone;
}
