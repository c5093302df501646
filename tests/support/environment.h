#pragma once
// This process's environment as UTF-8 text, for tests that point a program at their own folders. On
// Windows the variables are read and written in their wide form: the narrow C functions there use the ANSI
// code page and would turn a Cyrillic folder into mojibake.

#include <optional>
#include <string>
#include <vector>

namespace zarvek::testing {

// The variable's value; nullopt when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);
// Sets the variable, or removes it with nullopt, for this process and the programs it starts later.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// This process's environment ("NAME=value" entries) with the changes of env applied: each "NAME=value"
// replaces or adds that variable, "NAME" alone removes it. Names compare as the system compares them
// (ignoring case on Windows).
std::vector<std::string> environmentWith(const std::vector<std::string>& env);

// Sets (or, with nullopt, removes) an environment variable for the life of the object. Only for tests
// that run no other threads while they change the environment.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace zarvek::testing
