#pragma once
// Setup and uninstall mode: the installer window, 820 by 500.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "base/error.h"
#include "base/http_message.h"
#include "content/defaults.h"
#include "shell/window.h"

namespace zarvek {

// What the installer puts into its window.
struct SetupWindowParts {
    std::function<Response(const Request&)> handler;  // the setup API
    std::filesystem::path webViewDataDir;             // the installer's own temporary folder's "webview"
    std::function<void(std::shared_ptr<WindowContext>)> onStarted;
    std::function<bool()> mayClose;  // false while the installer is in its working step
    std::function<void()> onShutdown;
};

// The built-in page files as the installer window sees them: the setup page at the page root.
std::optional<EmbeddedFile> setupPageFile(std::string_view path);

// Opens the installer window of `mode` (Setup or Uninstall) and runs it until it closes.
Result<WindowEnd> runSetupWindow(RunMode mode, SetupWindowParts parts);

// The single-instance guard of setup and uninstall mode.
inline constexpr std::string_view kSetupMutexName = "zarvek-project-setup-5b7e1c";

// The project website's root for the installer's registration: the scheme, "://", the host with its port
// and "/" of the first configuration address; empty unless that is an http or https address with a host.
std::string siteURL(const Defaults& defaults);

// The entry of setup and uninstall mode; the process's exit code.
int runSetupMode(RunMode mode, const Startup& startup);

}  // namespace zarvek
