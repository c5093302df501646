#pragma once
// The launcher's diagnostic log: launcher.log in the data folder plus the last 200 lines in memory.
// Logging never fails its caller. The mutex is a leaf: logging is allowed while holding any other lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"

namespace zarvek {

class Logger {
  public:
    static constexpr std::size_t kTailLines = 200;
    static constexpr std::uintmax_t kRotateAbove = 1048576;

    // With an empty dir the logger keeps lines in memory only. Rotates an oversized log once, here.
    explicit Logger(const std::filesystem::path& dir, const Clock& clock = systemClock());

    template <class... Args>
    void Printf(fmt::format_string<Args...> format, Args&&... args) {
        line(fmt::format(format, std::forward<Args>(args)...));
    }
    // Records one message as it is.
    void line(std::string_view message);

    // The in-memory lines, oldest first; none before the first line.
    std::optional<std::vector<std::string>> Tail() const;
    const std::filesystem::path& Path() const { return path_; }

  private:
    const Clock& clock_;
    std::filesystem::path path_;
    mutable std::mutex mu_;
    std::vector<std::string> tail_;
};

}  // namespace zarvek
