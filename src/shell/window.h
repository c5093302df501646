#pragma once
// The desktop window: one undecorated, fixed-size window holding one web view that shows the built-in
// page. The page reaches the program only through the shell's own URI scheme; no port is opened.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/http_message.h"
#include "shell/scheme_request.h"

namespace zarvek {

class WindowContext;

// The texts of the shell's own dialogs for a web view component that is missing or too old (Microsoft Edge
// WebView2 on Windows); a text that ends in a blank ends in it exactly. Shells without such a component
// never show them.
struct WebViewComponentTexts {
    std::string required;       // the component is required
    std::string needsUpdate;    // the installed component is too old
    std::string caption;        // caption of the missing-component dialog
    std::string notInstalled;   // the window's error after the dialog
    std::string downloadOffer;  // follows `required` or `needsUpdate`; the shell appends the minimum version
};

struct WindowSettings {
    std::string title;
    int width = 0;
    int height = 0;
    PageFiles pageFiles;
    HeaderList pageHeaders;                           // sent with every page file
    std::function<Response(const Request&)> handler;  // every request that is no page file
    std::filesystem::path webViewDataDir;             // the web view's own storage and cache
    // Shown when the web view's process dies; the window then closes.
    std::string webProcessGoneText;
    WebViewComponentTexts componentTexts;
    // The window exists and shows the page; the context is what window operations go through.
    std::function<void(std::shared_ptr<WindowContext>)> onStarted;
    // Asked when the window is to close by the desktop (not by quit); false keeps it open.
    std::function<bool()> beforeClose;
    // The window has closed; called before the handler's last calls are waited for.
    std::function<void()> onShutdown;
    // How many handler calls may run at once, off the window's thread.
    int handlerThreads = 4;
};

enum class WindowEnd {
    Closed,          // closed by quit or by the desktop
    WebProcessGone,  // the page's process died; the user has been told
};

// Opens the window and runs it until it closes. Fails when there is no display or the window cannot be
// built; the callbacks are not called then.
Result<WindowEnd> runWindow(WindowSettings settings);

// Window operations, safe from any thread: each is carried out on the window's thread. After the window has
// closed they do nothing, and a folder dialog still open is answered as cancelled.
class WindowContext {
  public:
    virtual ~WindowContext() = default;
    virtual void minimize() = 0;
    // Un-minimises the window (or shows it again after hide) and brings it to the front.
    virtual void show() = 0;
    // Takes the window out of sight, task bar included; a window that cannot hide minimises.
    virtual void hide() { minimize(); }
    // Closes the window and ends the run.
    virtual void quit() = 0;
    // The folder picker over the window, creating folders allowed; `start` empty means the system's own
    // default. The chosen folder, or empty text when the user cancels.
    virtual Result<std::string> pickDir(const std::string& title, const std::string& start) = 0;
};

}  // namespace zarvek
