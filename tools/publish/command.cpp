/*
 * Runs a command as a program with one subcommand: the command's name goes ahead of its words so
 * the parser selects it. The function that define returned is called only if parsing gives no exit
 * code, and its error becomes the exit code through cli::failed.
 */
#include "command.h"

namespace zarvek::publish {

int runCommand(const CommandDef& def, std::span<const std::string> args) {
    return runCommand(def, def.define, args);
}

int runCommand(const CommandDef& def, const std::function<CommandRun(CLI::App&)>& define,
               std::span<const std::string> args) {
    CLI::App program("", "zarvek-publish");
    cli::prepare(program);
    CLI::App* command = cli::addCommand(program, std::string(def.name), std::string(def.description));
    CommandRun run = define(*command);
    program.require_subcommand(1);
    std::vector<std::string> words{std::string(def.name)};
    words.insert(words.end(), args.begin(), args.end());
    if (auto exit = cli::parse(program, words)) {
        return *exit;
    }
    if (auto done = run(); !done) {
        return cli::failed(*command, done.error());
    }
    return cli::kDone;
}

}  // namespace zarvek::publish
