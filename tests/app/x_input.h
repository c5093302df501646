#pragma once
// A player's hand on a private X display: pointer clicks through the XTEST extension and the close request
// a desktop sends. Kept apart from the project's headers, whose names Xlib's macros would clash with.

#include <optional>
#include <string>
#include <utility>

namespace zarvek::testing {

class XInput {
  public:
    explicit XInput(const std::string& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool ok() const { return display_ != nullptr; }
    // A press and release of a button (1 the primary, 3 the secondary) at a point of the window ("0x..." as
    // xwininfo names it).
    void click(const std::string& windowId, int x, int y, int button = 1);
    // The same at a point of the screen.
    void clickOnScreen(int x, int y, int button = 1);
    // The parts of a drag with the primary button: press at a point of the window, move to a point of the
    // screen (as often as the test likes), release where the pointer is.
    void press(const std::string& windowId, int x, int y);
    void moveOnScreen(int x, int y);
    void release();
    // Where the window's top left corner is on the screen; nullopt when the window is gone.
    std::optional<std::pair<int, int>> origin(const std::string& windowId);
    // What a desktop's close button does: WM_DELETE_WINDOW to the window.
    void askToClose(const std::string& windowId);

  private:
    void* display_ = nullptr;
};

}  // namespace zarvek::testing
