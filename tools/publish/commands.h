#pragma once
// The commands of zarvek-publish. Each gets the arguments after its name and returns the exit code:
// 0 on success, 1 after a one-line error on standard error.

#include <span>
#include <string>

namespace zarvek::publish {

int runKeygen(std::span<const std::string> args);
int runDefaults(std::span<const std::string> args);
int runLauncher(std::span<const std::string> args);

}  // namespace zarvek::publish
