#pragma once
// The command line of every program of ours, over CLI11: "--flag value" and "--flag=value", --help on
// every program and command, one error line "<program>: <reason>" on standard error, and the exit codes
// 0 done, 1 failed, 2 wrong usage.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/error.h"

namespace zarvek::cli {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// A program, or a command of one, with Russian help texts and --help. `name` is what the error line and
// the usage line show ("zarvek-publish sign").
void prepare(CLI::App& app);
// A command of `parent`, prepared the same way.
CLI::App* addCommand(CLI::App& parent, std::string name, std::string description);

// Parses the words after the program's name. std::nullopt: go on and run. Otherwise the program ends with
// the returned code: 0 after the help was printed on standard output, 2 after a usage error line.
std::optional<int> parse(CLI::App& app, std::span<const std::string> args);
// The same over main's arguments, taken as UTF-8 (programArguments), with the standard output prepared
// (prepareStandardOutput).
std::optional<int> parse(CLI::App& app, int argc, char** argv);

// The full name of a program or command ("zarvek-publish sign").
std::string fullName(const CLI::App& app);
// Prints "<program>: <reason>" as one line on standard error and returns kFailed.
int failed(const CLI::App& app, const Error& error);
// Prints "<program>: <reason> (справка: <program> --help)" as one line and returns kUsage.
int usageError(const CLI::App& app, std::string_view reason);

// Wrong usage that the options alone cannot express ("nothing to do"): thrown from a command's callback
// during the parse, it ends the program like any other usage error.
class UsageProblem : public CLI::ParseError {
  public:
    explicit UsageProblem(std::string reason)
        : CLI::ParseError("UsageProblem", std::move(reason), CLI::ExitCodes::ValidationError) {}
};

// The Russian sentence for one of CLI11's parse errors.
std::string describe(const CLI::ParseError& error);

// An option naming a file or folder. The word is UTF-8 and becomes the path through pathFromUtf8:
// CLI11's own conversion would read it in the ANSI code page on Windows.
CLI::Option* addPathOption(CLI::App& app, std::string name, std::filesystem::path& target,
                           std::string description);

// A TCP port of 127.0.0.1: a whole number from 0 (any free port) to 65535.
const CLI::Validator& portNumber();
// A whole number from `min` to `max`.
CLI::Validator wholeNumber(long min, long max);
// One of the given words.
CLI::Validator oneOf(std::vector<std::string> words);

}  // namespace zarvek::cli
