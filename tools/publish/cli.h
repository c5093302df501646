#pragma once
// Shared code of the zarvek-publish commands: flag parsing, error output, whole-file replacement.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvek::publish {

struct FlagDef {
    std::string_view name;  // with the leading "--"
    bool takesValue = false;
};

struct Flag {
    std::string name;
    std::string value;  // empty for a flag without value
};

// The flags in the order given, repeated ones included. Unknown flags, a missing value and arguments that
// are no flag are errors.
Result<std::vector<Flag>> parseFlags(std::span<const std::string> args, std::span<const FlagDef> known);

// Writes "zarvek-publish: " and the error's text as one line on standard error; returns the exit code 1.
int reportError(const Error& error);

// Replaces target with data as a whole: a new temporary file beside it with the given permission bits,
// flushed to disk and renamed over target. On any failure the temporary file is removed again and target is
// left as it was.
Status replaceFile(const std::filesystem::path& target, std::string_view data, std::filesystem::perms perms);

}  // namespace zarvek::publish
