#pragma once
// A private X display for window tests: Xvfb started by the test itself on a display number it picks, and
// stopped with the object.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The environment of a desktop program under test, for this process and the programs it starts: the
// display, and a home whose configuration, cache and data folders lie inside `home`, so that neither GTK's
// settings nor the web view's caches reach the real user's folders.
std::vector<std::string> desktopEnvironment(const std::string& display, const std::filesystem::path& home);
// The same environment set in this process, for a window opened by the test itself.
void useDesktopEnvironment(const std::string& display, const std::filesystem::path& home);

// The path of an installed program, searched in PATH; nullopt when there is none.
std::optional<std::filesystem::path> findProgram(const std::string& name);

}  // namespace zarvek::testing
