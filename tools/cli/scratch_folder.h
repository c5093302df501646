#pragma once
// A fresh folder of this user's under the system's temporary folder, for the benchmarks and the load
// generator, removed with everything in it when the object goes.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace zarvek::cli {

class ScratchFolder {
  public:
    // A new empty folder "<prefix>-<random>" that no one else can enter.
    static Result<ScratchFolder> create(std::string_view prefix);

    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace zarvek::cli
