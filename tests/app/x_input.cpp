/*
 * Drives X11 windows from a test: pointer motion and buttons are faked through XTEST, and a close
 * request goes out as a client message. The methods share one connection, opened in the
 * constructor and held as void*, and need ok() to be true. Points given relative to a window pass
 * through origin() to become screen points, and nothing is sent when the window is gone. XFlush
 * ends the input calls because Xlib otherwise keeps requests in its own buffer.
 */
#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zarvek::testing {

namespace {

// Base 16 accepts the "0x" prefix, so "0x1a" gives 26; text without a hex digit makes stoul throw.
Window windowOf(const std::string& id) {
    return static_cast<Window>(std::stoul(id, nullptr, 16));
}

// Xlib's own handler ends the process on any error; a window that closed between a test's look and its
// click is no failure of the test, which looks again.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

XInput::XInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // Xlib keeps one error handler for the whole process, not one per connection.
    XSetErrorHandler(ignoreError);
}

XInput::~XInput() {
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

void XInput::click(const std::string& windowId, int x, int y, int button) {
    if (auto at = origin(windowId)) {
        // With the window's corner at (100, 50), the point (10, 5) is clicked at (110, 55).
        clickOnScreen(at->first + x, at->second + y, button);
    }
}

void XInput::clickOnScreen(int x, int y, int button) {
    auto* d = static_cast<Display*>(display_);
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    XFlush(d);
}

void XInput::press(const std::string& windowId, int x, int y) {
    auto* d = static_cast<Display*>(display_);
    if (auto at = origin(windowId)) {
        XTestFakeMotionEvent(d, -1, at->first + x, at->second + y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XFlush(d);
    }
}

void XInput::moveOnScreen(int x, int y) {
    auto* d = static_cast<Display*>(display_);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
}

void XInput::release() {
    auto* d = static_cast<Display*>(display_);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

std::optional<std::pair<int, int>> XInput::origin(const std::string& windowId) {
    auto* d = static_cast<Display*>(display_);
    Window child = 0;
    int ox = 0;
    int oy = 0;
    // For a window that no longer exists the request fails, ignoreError returns, and the call
    // yields zero.
    if (!XTranslateCoordinates(d, windowOf(windowId), DefaultRootWindow(d), 0, 0, &ox, &oy, &child)) {
        return std::nullopt;  // the window is gone
    }
    return std::make_pair(ox, oy);
}

void XInput::askToClose(const std::string& windowId) {
    auto* d = static_cast<Display*>(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = windowOf(windowId);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 makes the payload the longs of data.l.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, windowOf(windowId), False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace zarvek::testing
