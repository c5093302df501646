#pragma once
// A player's hand on a private X display: pointer clicks through the XTEST extension and the close request
// a desktop sends. Kept apart from the project's headers, whose names Xlib's macros would clash with.

#include <string>

namespace zarvek::testing {

class XInput {
  public:
    explicit XInput(const std::string& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool ok() const { return display_ != nullptr; }
    // A press and release of the primary button at a point of the window ("0x..." as xwininfo names it).
    void click(const std::string& windowId, int x, int y);
    // What a desktop's close button does: WM_DELETE_WINDOW to the window.
    void askToClose(const std::string& windowId);

  private:
    void* display_ = nullptr;
};

}  // namespace zarvek::testing
