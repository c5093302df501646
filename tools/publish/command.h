#pragma once
// One command of zarvek-publish: its name, its help line, and the function that declares its options on a
// CLI11 command and returns what runs it once the words are parsed.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/cli.h"

namespace zarvek::publish {

using CommandRun = std::function<Status()>;

struct CommandDef {
    std::string_view name;
    std::string_view description;
    CommandRun (*define)(CLI::App& command);
};

// Runs one command as "zarvek-publish NAME" with the words after its name; returns the exit code.
int runCommand(const CommandDef& def, std::span<const std::string> args);
// The same with the command's options declared by `define` in place of the definition's own function.
int runCommand(const CommandDef& def, const std::function<CommandRun(CLI::App&)>& define,
               std::span<const std::string> args);

}  // namespace zarvek::publish
