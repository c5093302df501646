#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zarvek::testing {

namespace {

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
    XSetErrorHandler(ignoreError);
}

XInput::~XInput() {
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

void XInput::click(const std::string& windowId, int x, int y) {
    auto* d = static_cast<Display*>(display_);
    Window child = 0;
    int ox = 0;
    int oy = 0;
    if (!XTranslateCoordinates(d, windowOf(windowId), DefaultRootWindow(d), 0, 0, &ox, &oy, &child)) {
        return;  // the window is gone
    }
    XTestFakeMotionEvent(d, -1, ox + x, oy + y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

void XInput::askToClose(const std::string& windowId) {
    auto* d = static_cast<Display*>(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = windowOf(windowId);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, windowOf(windowId), False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace zarvek::testing
