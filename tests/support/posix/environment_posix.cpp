/*
 * Reads and changes this process's environment; an empty optional stands for an unset variable in
 * both directions, as distinct from one set to an empty value.
 */
#include <cstdlib>

#include "support/environment.h"
#include "support/environment_os.h"

extern char** environ;

namespace zarvek::testing {

std::optional<std::string> environmentVariable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

namespace os {

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    // A null pointer ends the array; entries have the form NAME=value.
    for (char** e = environ; *e != nullptr; ++e) {
        out.emplace_back(*e);
    }
    return out;
}

// Case counts in names here: PATH and Path are two variables.
bool sameVariableName(const std::string& a, const std::string& b) {
    return a == b;
}

}  // namespace os

}  // namespace zarvek::testing
