#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "base/case_fold.h"
#include "base/win32/wide.h"
#include "support/environment.h"
#include "support/environment_os.h"

namespace zarvek::testing {

std::optional<std::string> environmentVariable(const std::string& name) {
    // The C runtime keeps its own copy of the environment, which is what getenv in the code under test
    // reads, and passes it on to the programs it starts; the process's block is kept equal to it below.
    if (const wchar_t* value = ::_wgetenv(win32::wide(name).c_str())) {
        return win32::narrow(value);
    }
    return std::nullopt;
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wideName = win32::wide(name);
    const std::wstring wideValue = value ? win32::wide(*value) : std::wstring();
    // An empty value removes a variable of the C runtime; so does SetEnvironmentVariableW with null.
    ::_wputenv_s(wideName.c_str(), wideValue.c_str());
    ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

namespace os {

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return out;
    }
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        out.push_back(win32::narrow(entry));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

bool sameVariableName(const std::string& a, const std::string& b) {
    std::string foldedA;
    std::string foldedB;
    text::appendFolded(foldedA, a);
    text::appendFolded(foldedB, b);
    return foldedA == foldedB;
}

}  // namespace os

}  // namespace zarvek::testing
