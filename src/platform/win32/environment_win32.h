#pragma once
// This process's environment in the wide form the system keeps it in.

#include <string>
#include <vector>

namespace zarvek::win32 {

// The variable's value; empty when it is unset.
std::wstring environmentVariable(const wchar_t* name);

// This process's environment block without the variables whose names begin with `dropPrefix` (compared
// ignoring ASCII case, as Windows compares names), followed by `extra` ("NAME=value" each): a block for
// createProcess.
std::wstring environmentBlockWith(const std::wstring& dropPrefix, const std::vector<std::wstring>& extra);

}  // namespace zarvek::win32
