// The current user's registry, below the root key of the Registry object.

#include <windows.h>

#include <cstring>
#include <vector>

#include "base/win32/wide.h"
#include "platform/registry.h"
#include "platform/win32/kernel_handle_win32.h"

namespace zarvek {

namespace {

// An open registry key, closed with the object.
class OpenKey {
  public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
        }
    }
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// Text values lose the NULs that end them in the registry (one, sometimes more, sometimes none).
std::string textOf(const std::vector<BYTE>& data, DWORD size) {
    std::wstring_view value(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.remove_suffix(1);
    }
    return win32::narrow(value);
}

// The whole state of a key is read at once, the way the stand-in reads its file.
Status readValues(HKEY key, std::map<std::string, std::string>& texts,
                  std::map<std::string, std::int64_t>& numbers) {
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    LSTATUS rc = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                    &longestName, &longestData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
        return fail(win32::reasonOf(static_cast<std::uint32_t>(rc)));
    }
    std::vector<wchar_t> name(longestName + 1);
    std::vector<BYTE> data(longestData + sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        rc = ::RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;  // a value deleted by someone else meanwhile
        }
        if (rc != ERROR_SUCCESS) {
            continue;  // grown since we measured, or unreadable: missing for us
        }
        std::string valueName = win32::narrow(std::wstring_view(name.data(), nameSize));
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            texts[valueName] = textOf(data, dataSize);
        } else if (type == REG_DWORD && dataSize == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data.data(), sizeof number);
            numbers[valueName] = number;
        }
    }
    return {};
}

Status setValue(const std::filesystem::path& location, std::string_view name, DWORD type, const void* data,
                DWORD size) {
    OpenKey handle;
    LSTATUS rc =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, location.native().c_str(), 0, KEY_SET_VALUE, handle.out());
    if (rc == ERROR_FILE_NOT_FOUND) {
        return fail("раздел реестра удалён");
    }
    if (rc == ERROR_SUCCESS) {
        rc = ::RegSetValueExW(handle.get(), win32::wide(name).c_str(), 0, type,
                              static_cast<const BYTE*>(data), size);
    }
    if (rc != ERROR_SUCCESS) {
        return fail(win32::reasonOf(static_cast<std::uint32_t>(rc)));
    }
    return {};
}

}  // namespace

Registry Registry::user() {
    return Registry(std::filesystem::path());
}

Result<std::filesystem::path> Registry::keyLocation(std::string_view key) const {
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string_view::npos) {
            end = key.size();
        }
        std::string_view part = key.substr(start, end - start);
        // An empty component would name the key above it: removing "" would remove the root.
        if (part.empty() || part.find('\0') != std::string_view::npos) {
            return fail("недопустимое имя раздела реестра: " + std::string(key));
        }
        start = end + 1;
    }
    std::wstring location = root_.native();
    if (!location.empty()) {
        location += L'\\';
    }
    location += win32::wide(key);
    return std::filesystem::path(std::move(location));
}

Result<RegistryKey> Registry::open(std::string_view key) const {
    RegistryKey k;
    k.location_ = ZTRY(keyLocation(key));
    OpenKey handle;
    LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, k.location_.native().c_str(), 0, KEY_READ, handle.out());
    if (rc == ERROR_FILE_NOT_FOUND) {
        return fail("раздел реестра не найден: " + std::string(key));
    }
    if (rc != ERROR_SUCCESS) {
        return fail(win32::systemError("раздел реестра недоступен: " + std::string(key),
                                       static_cast<std::uint32_t>(rc)));
    }
    ZTRY(readValues(handle.get(), k.texts_, k.numbers_));
    return k;
}

Result<RegistryKey> Registry::create(std::string_view key) const {
    RegistryKey k;
    k.location_ = ZTRY(keyLocation(key));
    OpenKey handle;
    LSTATUS rc =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, k.location_.native().c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, handle.out(), nullptr);
    if (rc != ERROR_SUCCESS) {
        return fail(win32::reasonOf(static_cast<std::uint32_t>(rc)));
    }
    ZTRY(readValues(handle.get(), k.texts_, k.numbers_));
    return k;
}

Result<bool> Registry::remove(std::string_view key) const {
    const std::filesystem::path location = ZTRY(keyLocation(key));
    LSTATUS rc = ::RegDeleteTreeW(HKEY_CURRENT_USER, location.native().c_str());
    if (rc == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (rc != ERROR_SUCCESS) {
        return fail(win32::reasonOf(static_cast<std::uint32_t>(rc)));
    }
    return true;
}

std::optional<std::string> RegistryKey::text(std::string_view name) const {
    auto it = texts_.find(std::string(name));
    return it == texts_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::uint32_t> RegistryKey::number(std::string_view name) const {
    auto it = numbers_.find(std::string(name));
    if (it == numbers_.end() || it->second < 0 || it->second > 0xFFFFFFFFLL) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(it->second);
}

Status RegistryKey::setText(std::string_view name, std::string_view value) {
    const std::wstring text = win32::wide(value);
    // The size counts the final NUL, which readers of REG_SZ expect to find.
    ZTRY(setValue(location_, name, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
    numbers_.erase(std::string(name));
    texts_[std::string(name)] = std::string(value);
    return {};
}

Status RegistryKey::setNumber(std::string_view name, std::uint32_t value) {
    const DWORD number = value;
    ZTRY(setValue(location_, name, REG_DWORD, &number, sizeof number));
    texts_.erase(std::string(name));
    numbers_[std::string(name)] = value;
    return {};
}

}  // namespace zarvek
