#pragma once
// A private X display for window tests: Xvfb started by the test itself on a display number it picks, and
// stopped with the object.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zarvek::testing {

class Xvfb {
  public:
    // Starts Xvfb with a screen of the given size; check ok() (or skipReason()) before use.
    explicit Xvfb(int width = 1600, int height = 1000);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    // Why there is no display: Xvfb is not installed, or it did not start.
    const std::string& skipReason() const { return reason_; }
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string reason_;
};

// The path of an installed program, searched in PATH; nullopt when there is none.
std::optional<std::filesystem::path> findProgram(const std::string& name);

}  // namespace zarvek::testing
