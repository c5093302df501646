#pragma once
// The current user's settings store of the system (HKEY_CURRENT_USER on Windows). Keys are paths of
// components separated by backslashes ("Software\SAMP"); a key holds named text and number values.
//
// On Windows this is the registry itself, below a root key of HKEY_CURRENT_USER (none: HKEY_CURRENT_USER
// itself). Off Windows it is a stand-in of ours: one small JSON file per key, in a folder of its own kept
// apart from the launcher's data folder, so that removing the launcher's data never loses a registration.
//
// A key object holds the values as they were when it was opened, with its own writes applied.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvek {

class RegistryKey {
  public:
    // A value missing from the key, or of the other type, is nullopt.
    std::optional<std::string> text(std::string_view name) const;
    std::optional<std::uint32_t> number(std::string_view name) const;

    // Each write reaches the store before it returns; the first failing one reports the system's error.
    Status setText(std::string_view name, std::string_view value);
    Status setNumber(std::string_view name, std::uint32_t value);

  private:
    friend class Registry;
    // The values file of the stand-in; on Windows the key's full path below HKEY_CURRENT_USER.
    std::filesystem::path location_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, std::int64_t> numbers_;
    Status save();
};

class Registry {
  public:
    // The store kept in `root`: a folder, or on Windows a key path below HKEY_CURRENT_USER.
    explicit Registry(std::filesystem::path root) : root_(std::move(root)) {}
    // The current user's store.
    static Registry user();

    // An existing key; fails when it does not exist or cannot be read.
    Result<RegistryKey> open(std::string_view key) const;
    // The key, created with its parents when missing.
    Result<RegistryKey> create(std::string_view key) const;
    // Deletes the key with everything below it; false when there was no such key.
    Result<bool> remove(std::string_view key) const;

    const std::filesystem::path& root() const { return root_; }

  private:
    // Where `key` lives: its folder, or on Windows its full key path. Refuses an empty component.
    Result<std::filesystem::path> keyLocation(std::string_view key) const;
    std::filesystem::path root_;
};

}  // namespace zarvek
