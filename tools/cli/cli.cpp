/*
 * Sets up CLI11 commands with Russian help and turns the outcome of parsing into an exit code.
 * Commands are built with `prepare` and `addCommand`, then `parse` either returns nothing, meaning
 * the program should go on, or prints help or an error and returns the code to exit with. Parse
 * errors pass through `unknownOption` and `describe`, which reword the library's English messages,
 * and end in `usageError` as one line on standard error. The validators at the end supply Russian
 * reasons that reach the user by the same path. Much of the rewording depends on the exact text of
 * CLI11's messages, so an unmatched wording falls back to a more general message.
 */
#include "cli/cli.h"

#include <cstdio>
#include <regex>
#include <vector>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/text.h"
#include "cli/program.h"

namespace zarvek::cli {

namespace {

// One line, whatever the reason holds: a script reading standard error sees one error per line.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Returns an empty string both when nothing matches and when the group matched nothing; callers
// treat either as "try the next wording". The pattern may match anywhere unless it is anchored.
std::string match(const std::string& text, const char* pattern, int group = 1) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(pattern))) {
        return m[group].str();
    }
    return {};
}

// The first word of `args` that looks like an option but that `command` does not have; a word right after
// an option that takes a value is that value.
std::optional<std::string> unknownOption(const CLI::App& command, std::span<const std::string> args) {
    bool valueNext = false;
    for (const std::string& word : args) {
        if (valueNext) {
            valueNext = false;
            continue;
        }
        if (!word.starts_with("-") || word == "-" || word == "--") {
            continue;
        }
        // "--out=dir" is looked up as "--out".
        std::string name = word.substr(0, word.find('='));
        const CLI::Option* option = command.get_option_no_throw(name);
        if (option == nullptr) {
            // `args` holds the whole command line, so an option of the parent command can appear
            // in it and is not unknown.
            if (command.get_parent() != nullptr &&
                command.get_parent()->get_option_no_throw(name) != nullptr) {
                continue;
            }
            return name;
        }
        // After "--out dir" the next word is skipped even if it starts with a dash; "--out=dir"
        // already carries its value, and a flag takes none.
        valueNext = word.find('=') == std::string::npos && option->get_items_expected_min() > 0;
    }
    return std::nullopt;
}

}  // namespace

// Call this before adding options: CLI11 copies the option defaults into an option when it is
// added, so earlier ones would miss the group. The help flag is set last for the same reason.
void prepare(CLI::App& app) {
    auto formatter = std::make_shared<CLI::Formatter>();
    // The keys are the words CLI11 itself uses; one without a label here is shown in English.
    formatter->label("Usage", "использование");
    formatter->label("OPTIONS", "ПАРАМЕТРЫ");
    formatter->label("SUBCOMMAND", "КОМАНДА");
    formatter->label("SUBCOMMANDS", "КОМАНДА");
    formatter->label("Positionals", "аргументы");
    formatter->label("REQUIRED", "(обязателен)");
    formatter->label("Excludes", "исключает");
    formatter->label("Needs", "требует");
    formatter->label("TEXT", "ТЕКСТ");
    formatter->label("INT", "ЧИСЛО");
    formatter->label("UINT", "ЧИСЛО");
    formatter->column_width(40);
    app.formatter(formatter);
    app.option_defaults()->group("параметры");
    app.set_help_flag("-h,--help", "показать эту справку");
}

// The parent owns the returned command, so the pointer is good only while the parent lives. The
// command is already prepared and ready for options.
CLI::App* addCommand(CLI::App& parent, std::string name, std::string description) {
    CLI::App* command = parent.add_subcommand(std::move(name), std::move(description));
    command->group("команды");
    prepare(*command);
    return command;
}

// Walks up to the root, putting each parent's name in front: "add" under "site" under "tool" gives
// "tool site add".
std::string fullName(const CLI::App& app) {
    std::string name = app.get_name();
    for (const CLI::App* p = app.get_parent(); p != nullptr; p = p->get_parent()) {
        name = p->get_name() + " " + name;
    }
    return name;
}

// For errors outside the usage of the command line: it gives no hint about help and has its own
// exit code, so a script can tell it from `usageError`.
int failed(const CLI::App& app, const Error& error) {
    fmt::print(stderr, "{}: {}\n", fullName(app), oneLine(error.text()));
    return kFailed;
}

int usageError(const CLI::App& app, std::string_view reason) {
    std::string name = fullName(app);
    fmt::print(stderr, "{}: {} (справка: {} --help)\n", name, oneLine(std::string(reason)), name);
    return kUsage;
}

// The exception's class picks the group of messages, and the text then yields the option's name. A
// branch whose patterns do not match falls through to the last line, which keeps the library's own
// reason.
std::string describe(const CLI::ParseError& error) {
    const std::string what = error.what();
    if (dynamic_cast<const UsageProblem*>(&error) != nullptr) {
        return what;
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // CLI11 uses the same class for a missing command and a missing option, so the text
        // decides.
        if (what.find("subcommand") != std::string::npos) {
            return "укажите команду";
        }
        if (std::string name = match(what, R"(^(\S+) is required)"); !name.empty()) {
            return fmt::format("не указан параметр {}", name);
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        std::string words = match(what, R"(not expected: (.*)$)");
        std::vector<std::string> list;
        // Splits at single spaces. For "x --ot=1" the first pass takes "x" and moves to 2, the
        // second finds no space, takes "--ot=1" up to 8 and moves to 9, which ends the loop.
        for (std::size_t start = 0; start < words.size();) {
            std::size_t end = words.find(' ', start);
            end = end == std::string::npos ? words.size() : end;
            list.push_back(words.substr(start, end - start));
            start = end + 1;
        }
        // An unknown option is reported ahead of stray words, as the words may only be its values;
        // "--ot=1" is named as "--ot".
        for (const std::string& word : list) {
            if (word.starts_with("-")) {
                return fmt::format("неизвестный параметр {}", word.substr(0, word.find('=')));
            }
        }
        return fmt::format("лишний аргумент {}", text::quote(list.empty() ? words : list.front()));
    }
    // This class covers a repeated option, a value given to a flag and a missing value, so the
    // wording has to tell them apart.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (std::string name = match(what, R"(^(\S+): At Most)"); !name.empty()) {
            return fmt::format("параметр {} указан дважды", name);
        }
        if (std::string name = match(what, R"(^(\S+) was given a disallowed flag override)"); !name.empty()) {
            return fmt::format("параметр {} не принимает значения", name);
        }
        if (std::string name = match(what, R"(^(\S+): \d+ required)"); !name.empty()) {
            return fmt::format("у параметра {} нет значения", name);
        }
        if (std::string name = match(what, R"(arguments to (\S+),)"); !name.empty()) {
            return fmt::format("у параметра {} нет значения", name);
        }
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        std::smatch m;
        if (std::regex_search(what, m, std::regex(R"(^(\S+) excludes (\S+))"))) {
            return fmt::format("параметры {} и {} исключают друг друга", m[1].str(), m[2].str());
        }
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        std::smatch m;
        if (std::regex_search(what, m, std::regex(R"(Could not convert: (\S+) = (.*)$)"))) {
            return fmt::format("неверное значение параметра {}: {}", m[1].str(), text::quote(m[2].str()));
        }
        // Some conversion messages carry only the name before a colon; the value is then left out.
        if (std::string name = match(what, R"(^(\S+): )"); !name.empty()) {
            return fmt::format("неверное значение параметра {}", name);
        }
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        // Our validators word their reasons in Russian already; CLI11 puts the option's name first.
        return fmt::format("неверное значение параметра {}", what);
    }
    return fmt::format("неверные параметры: {}", what);
}

// An empty result means the words were accepted and the caller should run the command. A number is
// the exit code, and whatever had to be said is already printed.
std::optional<int> parse(CLI::App& app, std::span<const std::string> args) {
    // A word where a command belongs that names none: say so, rather than that a command is missing.
    if (!args.empty() && !args.front().starts_with("-") && app.get_require_subcommand_min() > 0) {
        bool known = false;
        // With a filter argument, even an empty one, `get_subcommands` lists every command
        // defined; without one, as used below, it lists those found while parsing. `check_name`
        // accepts aliases too.
        for (const CLI::App* command : app.get_subcommands({})) {
            known = known || command->check_name(args.front());
        }
        if (!known) {
            return usageError(app, fmt::format("неизвестная команда {}", text::quote(args.front())));
        }
    }
    // CLI11 takes the words in reverse order.
    std::vector<std::string> words(args.rbegin(), args.rend());
    try {
        // CLI11 consumes `words`, while `args` stays whole for `unknownOption`. `CallForHelp` is
        // itself a `ParseError`, so its handler must stay first, or a request for help would be
        // reported as a usage error.
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        // The help of the command that was asked for, not of the whole program.
        const CLI::App* shown = &app;
        // `sub` runs one step ahead along the chosen commands, so when it becomes null `shown`
        // holds the innermost one.
        for (const CLI::App* sub = shown; sub != nullptr;) {
            shown = sub;
            auto chosen = sub->get_subcommands();
            sub = chosen.empty() ? nullptr : chosen.front();
        }
        // `help` puts this text before the command's own name in the usage line; the root has no
        // parent and passes an empty string.
        std::string parent = shown->get_parent() != nullptr ? fullName(*shown->get_parent()) : std::string();
        std::fputs(shown->help(parent).c_str(), stdout);
        std::fflush(stdout);
        return kDone;
    } catch (const CLI::ParseError& error) {
        // The innermost command that was named is the one whose usage was wrong.
        const CLI::App* wrong = &app;
        for (auto chosen = wrong->get_subcommands(); !chosen.empty(); chosen = wrong->get_subcommands()) {
            wrong = chosen.front();
        }
        // CLI11 reports a missing option before a word it does not know; the unknown word is the likelier
        // mistake ("--ot" for "--out"), so it is named first.
        if (auto unknown = unknownOption(*wrong, args)) {
            return usageError(*wrong, fmt::format("неизвестный параметр {}", *unknown));
        }
        return usageError(*wrong, describe(error));
    }
    return std::nullopt;
}

std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    // Has to come before parsing, because the other overload may print help itself.
    prepareStandardOutput();
    return parse(app, programArguments(argc, argv));
}

CLI::Option* addPathOption(CLI::App& app, std::string name, std::filesystem::path& target,
                           std::string description) {
    // `target` is held by reference and written during parsing, so it must outlive `app`'s
    // parsing. If the option is not given it keeps its earlier value, which can serve as the
    // default.
    return app.add_option_function<std::string>(
        std::move(name), [&target](const std::string& word) { target = pathFromUtf8(word); },
        std::move(description));
}

const CLI::Validator& portNumber() {
    static const CLI::Validator validator(
        [](std::string& value) -> std::string {
            // A validator returns an empty string to accept and a reason to refuse. The digit and
            // length checks come first, so `std::stoi` sees at most 99999: "65536" is then refused
            // by range, "-1" by the digit check, and "00080" passes.
            bool digits = !value.empty() && value.size() <= 5 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(value) > 65535) {
                return fmt::format("{}: порт — целое число от 0 до 65535", text::quote(value));
            }
            return {};
        },
        "0-65535");
    return validator;
}

// Both bounds are allowed values, and they are copied into the validator, which may outlive this
// call.
CLI::Validator wholeNumber(long min, long max) {
    return CLI::Validator(
        [min, max](std::string& value) -> std::string {
            // A minus is accepted only in front: "-5" is scanned from the 5, while "5-3" and "+5"
            // are refused. A lone "-" leaves nothing to scan and would pass, hence the separate
            // check. Emptiness is tested before `value[0]` is read.
            const bool digits =
                !value.empty() && value.size() <= 18 &&
                value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) == std::string::npos &&
                value != "-";
            if (!digits || std::stol(value) < min || std::stol(value) > max) {
                return fmt::format("{}: нужно целое число от {} до {}", text::quote(value), min, max);
            }
            return {};
        },
        fmt::format("{}-{}", min, max));
}

// Words must match exactly, including case. The joined list serves both as the hint in the help
// and in the refusal, and an empty set of words refuses every value.
CLI::Validator oneOf(std::vector<std::string> words) {
    std::string list;
    for (const std::string& w : words) {
        list += (list.empty() ? "" : ", ") + w;
    }
    return CLI::Validator(
        [words, list](std::string& value) -> std::string {
            for (const std::string& w : words) {
                if (value == w) {
                    return {};
                }
            }
            return fmt::format("{}: нужно одно из: {}", text::quote(value), list);
        },
        list);
}

}  // namespace zarvek::cli
