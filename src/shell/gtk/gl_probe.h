#pragma once
// Whether the display's GL is drawn by a graphics card. The web view's accelerated compositing goes through
// GL; on a software rasteriser (a virtual display, a machine without a driver) that path costs processor
// time for nothing and is where the web process has crashed, so the view then composites without it.

#include <gtk/gtk.h>

namespace zarvek {

// Asks EGL for the display's device: false when EGL is missing or cannot start on the display, when the
// device is Mesa's software one, or when the user has asked Mesa for software drawing.
bool hasHardwareGL(GdkDisplay* display);

}  // namespace zarvek
