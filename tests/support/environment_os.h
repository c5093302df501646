#pragma once
// What the OS halves of environment.cpp provide to the portable part.

#include <string>
#include <vector>

namespace zarvek::testing::os {

// Every "NAME=value" entry of this process's environment, as UTF-8.
std::vector<std::string> currentEnvironment();
// Whether two variable names name the same variable here.
bool sameVariableName(const std::string& a, const std::string& b);

}  // namespace zarvek::testing::os
