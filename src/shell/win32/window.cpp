#include "shell/window.h"

namespace zarvek {

// The WebView2 window is not part of this build yet: opening it fails like any window that cannot be
// opened, so the run modes log it and end with their message.
Result<WindowEnd> runWindow(WindowSettings) {
    return fail(Error("окно с веб-страницей в этой сборке для Windows ещё не встроено (нужен WebView2)"));
}

}  // namespace zarvek
