#include "platform/command_line.h"

#include "base/path_text.h"

namespace zarvek {

std::string quoteArgument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote is doubled, and the quote itself escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote the backslashes are doubled too, or the last one would escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string joinArguments(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += quoteArgument(args[i]);
    }
    return out;
}

std::string commandLine(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::string out = "\"" + pathToUtf8(program) + "\"";
    for (const auto& arg : args) {
        out += ' ';
        out += quoteArgument(arg);
    }
    return out;
}

}  // namespace zarvek
