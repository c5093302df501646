#include "platform/win32/environment_win32.h"

#include <windows.h>

#include <cwctype>

namespace zarvek::win32 {

std::wstring environmentVariable(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    DWORD n = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(n < size ? n : 0);
    return value;
}

namespace {

bool startsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towupper(text[i]) != std::towupper(prefix[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::wstring environmentBlockWith(const std::wstring& dropPrefix, const std::vector<std::wstring>& extra) {
    std::wstring block;
    if (wchar_t* own = ::GetEnvironmentStringsW(); own != nullptr) {
        for (const wchar_t* entry = own; *entry != L'\0';) {
            std::wstring_view text(entry);
            if (dropPrefix.empty() || !startsWithIgnoringCase(text, dropPrefix)) {
                block.append(text);
                block.push_back(L'\0');
            }
            entry += text.size() + 1;
        }
        ::FreeEnvironmentStringsW(own);
    }
    for (const auto& entry : extra) {
        block.append(entry);
        block.push_back(L'\0');
    }
    if (block.empty()) {
        block.push_back(L'\0');  // an empty block still needs its two NULs
    }
    return block;
}

}  // namespace zarvek::win32
