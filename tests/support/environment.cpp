/*
 * Builds the environment for a program a test starts, and changes this process's own variables for
 * a scope. Reading the entries and comparing the names is left to the OS half.
 */
#include "support/environment.h"

#include "support/environment_os.h"

namespace zarvek::testing {

namespace {

std::string nameOf(const std::string& entry) {
    // Windows keeps a drive's current folder as "=C:=C:\..."; a name never ends at a leading "=".
    return entry.substr(0, entry.find('=', 1));
}

// "NAME=" sets an empty value; only an entry without "=" past its first character is a removal.
bool setsValue(const std::string& change) {
    return change.find('=', 1) != std::string::npos;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (std::string& entry : os::currentEnvironment()) {
        bool changed = false;
        for (const auto& change : env) {
            changed = changed || os::sameVariableName(nameOf(change), nameOf(entry));
        }
        if (!changed) {
            out.push_back(std::move(entry));
        }
    }
    for (const auto& change : env) {
        if (setsValue(change)) {
            out.push_back(change);
        }
    }
    return out;
}

// name_ is declared before saved_, so it is already filled when the old value is read through it.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), saved_(environmentVariable(name_)) {
    setEnvironmentVariable(name_, value);
}

ScopedEnv::~ScopedEnv() {
    setEnvironmentVariable(name_, saved_);
}

}  // namespace zarvek::testing
