#pragma once
// A fresh folder under the system's temporary folder, removed with the object.

#include <filesystem>
#include <string>
#include <string_view>

namespace zarvek::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` (UTF-8, may hold several elements separated by "/") below the folder, in the
    // system's own separators.
    std::filesystem::path operator/(std::string_view name) const;
    // Writes a file below the folder, creating parents; throws when it cannot.
    std::filesystem::path write(std::string_view relative, std::string_view data) const;

  private:
    std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string readAll(const std::filesystem::path& path);

}  // namespace zarvek::testing
