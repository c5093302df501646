#pragma once
// The launcher's diagnostic log: launcher.log in the data folder plus the last 200 lines in memory.
// Logging never fails its caller. Its locks are leaves: logging is allowed while holding any other lock.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/thread_safety.h"

namespace zarvek {

class Logger {
  public:
    static constexpr std::size_t kTailLines = 200;
    static constexpr std::uintmax_t kRotateAbove = 1048576;

    // With an empty dir the logger keeps lines in memory only. Rotates an oversized log once, here.
    explicit Logger(const std::filesystem::path& dir, const Clock& clock = systemClock());

    // Records one line; it is in the file when the call returns.
    template <class... Args>
    void Printf(fmt::format_string<Args...> format, Args&&... args) {
        line(fmt::format(format, std::forward<Args>(args)...));
    }
    void line(std::string_view message) EXCLUDES(fileMu_, mu_);

    // For a caller holding a lock that others wait on: the line is in the tail at once, and its file copy
    // waits for writeQueued() (or the next Printf), so that the disk is never waited for under that lock.
    template <class... Args>
    void PrintfLater(fmt::format_string<Args...> format, Args&&... args) {
        queue(fmt::format(format, std::forward<Args>(args)...));
    }
    void queue(std::string_view message) EXCLUDES(mu_);
    // When this thread kept lines for later, writes them with any others still waiting. Cheap otherwise,
    // so that it can follow every release of a lock: a thread that kept nothing never waits for the disk.
    void writeQueued() EXCLUDES(fileMu_, mu_);

    // The in-memory lines, oldest first; none before the first line.
    std::optional<std::vector<std::string>> Tail() const EXCLUDES(mu_);
    const std::filesystem::path& Path() const { return path_; }

  private:
    void record(std::string_view message) EXCLUDES(mu_);
    void writeWaiting() REQUIRES(fileMu_) EXCLUDES(mu_);

    const Clock& clock_;
    std::filesystem::path path_;
    // Held while the file is written, so that lines reach it whole and in the order they took mu_. The
    // tail's lock is never held across a write: a slow or blocked disk holds up writers only.
    Mutex fileMu_ ACQUIRED_BEFORE(mu_);
    mutable Mutex mu_;
    std::vector<std::string> tail_ GUARDED_BY(mu_);
    std::string unwritten_ GUARDED_BY(mu_);  // file text of recorded lines not yet written, oldest first
};

}  // namespace zarvek
