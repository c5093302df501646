/*
 * Sorts the words of a command into named values and positional arguments, checked against the
 * names the caller allows. parse does all the checking and returns either a filled object or the
 * first error; get, need and all then only look values up. The two report functions print an error
 * and choose the exit code.
 */
#include "content_args.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace zarvek::publish {

Result<ContentArgs> ContentArgs::parse(std::span<const std::string> args, std::string_view command,
                                       std::initializer_list<std::string_view> once,
                                       std::initializer_list<std::string_view> repeated,
                                       std::size_t positionals) {
    ContentArgs out;
    std::size_t i = 0;
    if (!args.empty() && args[0] == command) {
        i = 1;
    }
    auto known = [](std::initializer_list<std::string_view> list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // Set by a bare "--": from then on each word is positional, even one that begins with "--".
    bool onlyPositional = false;
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!onlyPositional && word == "--") {
            onlyPositional = true;
            continue;
        }
        if (onlyPositional || !word.starts_with("--")) {
            out.positional_.push_back(word);
            continue;
        }
        std::string name = word.substr(2);
        std::optional<std::string> value;
        // Cuts at the first "=", so --arg=a=b gives the name arg and the value a=b. --key= gives
        // an empty value that counts as present, so the next word is not used up.
        if (std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        bool single = known(once, name);
        if (!single && !known(repeated, name)) {
            return fail(fmt::format("неизвестный параметр --{}", name));
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                return fail(fmt::format("у параметра --{} нет значения", name));
            }
            value = args[++i];
        }
        // The slot is created on first use. A second value is refused only for a name in once; for
        // the others the values pile up in the order given.
        auto& slot = out.values_[name];
        if (single && !slot.empty()) {
            return fail(fmt::format("параметр --{} указан дважды", name));
        }
        slot.push_back(std::move(*value));
    }
    // The index is that of the first word too many: with one allowed and "a b" given, the message
    // names b.
    if (out.positional_.size() > positionals) {
        return fail(fmt::format("лишний аргумент {}", out.positional_[positionals]));
    }
    return out;
}

std::optional<std::string> ContentArgs::get(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second.front();
}

Result<std::string> ContentArgs::need(std::string_view name) const {
    // Only a missing option fails here; an empty value passes as given.
    auto v = get(name);
    if (!v) {
        return fail(fmt::format("не указан параметр --{}", name));
    }
    return *v;
}

std::vector<std::string> ContentArgs::all(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

int reportFailure(std::string_view command, const Error& error) {
    fmt::print(stderr, "zarvek-publish {}: {}\n", command, error.text());
    return 1;
}

int reportUsage(std::string_view command, std::string_view usage, const Error& error) {
    fmt::print(stderr, "zarvek-publish {}: {}\nиспользование: zarvek-publish {}\n", command, error.text(),
               usage);
    // 2 marks wrong usage, apart from the 1 that reportFailure returns.
    return 2;
}

}  // namespace zarvek::publish
