#include "app/setup_mode.h"

#include <fmt/format.h>

#include "api/handler.h"
#include "app/fatal.h"
#include "app/names.h"

namespace zarvek {

std::optional<EmbeddedFile> setupPageFile(std::string_view path) {
    if (path == "/" || path == "/index.html") {
        return findEmbeddedFile("/setup.html");
    }
    return findEmbeddedFile(path);
}

Result<WindowEnd> runSetupWindow(RunMode mode, SetupWindowParts parts) {
    WindowSettings window;
    window.title = mode == RunMode::Uninstall ? kUninstallTitle : kSetupTitle;
    window.width = kSetupWidth;
    window.height = kSetupHeight;
    window.pageFiles = setupPageFile;
    window.pageHeaders = {{"Content-Security-Policy", std::string(kContentSecurityPolicy)}};
    window.handler = std::move(parts.handler);
    window.webViewDataDir = std::move(parts.webViewDataDir);
    window.webProcessGoneText = kWebProcessGoneText;
    window.onStarted = std::move(parts.onStarted);
    window.beforeClose = std::move(parts.mayClose);
    window.onShutdown = std::move(parts.onShutdown);
    return runWindow(std::move(window));
}

int runSetupMode(RunMode, const Startup&) {
    // The installer is not part of this build yet; say so instead of showing a page that cannot work.
    fatal("Установка и удаление в этой сборке пока недоступны. Скачайте установщик с сайта проекта.");
}

}  // namespace zarvek
