#include "app/setup_mode.h"

#include <stdlib.h>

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

int runSetupMode(RunMode mode, const Startup&) {
    // The installer itself is not part of this build yet. With the setup page built in, its window opens
    // and says so through the page's own error texts; without it the user is told at once.
    if (!findEmbeddedFile("/setup.html")) {
        fatal("Установка и удаление в этой сборке пока недоступны. Скачайте установщик с сайта проекта.");
    }
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    std::string folder = ((ec ? std::filesystem::path("/tmp") : temp) / "ZarvekSetup-XXXXXX").string();
    std::filesystem::path webViewHome =
        ::mkdtemp(folder.data()) != nullptr ? std::filesystem::path(folder) : "";
    SetupWindowParts parts;
    parts.handler = [](const Request&) {
        Response r;
        r.status = 503;
        r.setHeader("Content-Type", "application/json");
        r.body = "{\"ok\":false,\"error\":\"Установщик в этой сборке пока недоступен.\",\"data\":null}\n";
        return r;
    };
    parts.webViewDataDir = webViewHome.empty() ? std::filesystem::path() : webViewHome / "webview";
    auto end = runSetupWindow(mode, std::move(parts));
    if (!webViewHome.empty()) {
        std::filesystem::remove_all(webViewHome, ec);
    }
    if (!end) {
        fatal(fmt::format("Не удалось открыть окно.\n\n{}", end.error().text()));
    }
    return 0;
}

}  // namespace zarvek
