#pragma once
// Command-line words of the content commands: "--name value" or "--name=value" options, some of which
// may repeat, and positional words.

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvek::publish {

class ContentArgs {
  public:
    // `once` options take one value and may appear once; `repeated` ones may appear any number of times.
    static Result<ContentArgs> parse(std::span<const std::string> args, std::string_view command,
                                     std::initializer_list<std::string_view> once,
                                     std::initializer_list<std::string_view> repeated,
                                     std::size_t positionals);

    std::optional<std::string> get(std::string_view name) const;
    // The value of a required option, or the usage error naming it.
    Result<std::string> need(std::string_view name) const;
    std::vector<std::string> all(std::string_view name) const;
    const std::vector<std::string>& positional() const { return positional_; }

  private:
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::vector<std::string> positional_;
};

// Prints "zarvek-publish COMMAND: message" on standard error and returns the exit code.
int reportFailure(std::string_view command, const Error& error);
int reportUsage(std::string_view command, std::string_view usage, const Error& error);

}  // namespace zarvek::publish
