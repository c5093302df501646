/*
 * Runs the installer or the uninstaller, which share one window, one Installer and one handler and
 * differ in mode, title and wording. runSetupMode takes the setup lock, prepares a temporary
 * folder and log, wires the installer to the shell and platform, and passes callbacks to
 * runSetupWindow, which turns them into window settings. The installer keeps raw pointers to the
 * shell and platform, and the callbacks refer to locals, so the order of declaration in
 * runSetupMode matters: what is used is declared before its user.
 */
#include "app/setup_mode.h"

#include <fmt/format.h>

#include "app/app_shell.h"
#include "app/component_texts.h"
#include "app/fatal.h"
#include "app/instance.h"
#include "app/names.h"
#include "app/paths.h"
#include "base/path_text.h"
#include "base/text.h"
#include "setup/handler.h"
#include "setup/installer.h"
#include "setup/session.h"
#include "setup/system_platform.h"

namespace zarvek {

std::optional<EmbeddedFile> setupPageFile(std::string_view path) {
    // The root must be mapped here, because the embedded files are shared and the setup page is
    // stored under its own name.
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
    window.pageHeaders = {{"Content-Security-Policy", std::string(setup::kSetupContentSecurityPolicy)}};
    window.handler = std::move(parts.handler);
    window.webViewDataDir = std::move(parts.webViewDataDir);
    window.webProcessGoneText = kWebProcessGoneText;
    window.componentTexts = componentTexts(mode == RunMode::Uninstall ? "программы" : "установщика");
    window.onStarted = std::move(parts.onStarted);
    window.beforeClose = std::move(parts.mayClose);
    window.onShutdown = std::move(parts.onShutdown);
    return runWindow(std::move(window));
}

// Reduces the first configuration URL to scheme, host and port. A scheme "HTTPS" with
// "u:p@host:8443" before the path yields "https", "host:8443" and a closing slash. Anything but
// http and https, or a URL without a host, gives an empty string.
std::string siteURL(const Defaults& defaults) {
    if (defaults.ConfigURLs.empty()) {
        return {};
    }
    std::string_view url = defaults.ConfigURLs.front();
    std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) {
        return {};
    }
    std::string scheme = text::toLowerAscii(url.substr(0, colon));
    if (scheme != "https" && scheme != "http") {
        return {};
    }
    std::string_view rest = url.substr(colon + 3);
    // Cut at the path, query or fragment first, so that an "@" further along is not taken for the
    // end of the user part. With none of the three, the whole rest is the host.
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // user:password@ belongs to no site address shown to the user.
    if (std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        host = host.substr(at + 1);
    }
    // A leading colon means a port with no host name.
    if (host.empty() || host.starts_with(':')) {
        return {};
    }
    return scheme + "://" + std::string(host) + "/";
}

namespace {

// The installer's view of the window: the three operations it uses.
class SetupShell final : public setup::Shell {
  public:
    explicit SetupShell(AppShell& shell) : shell_(shell) {}
    void Minimize() override { shell_.Minimize(); }
    Result<std::string> PickDir(const std::string& title, const std::string& start) override {
        return shell_.PickDir(title, start);
    }
    void Quit() override { shell_.Quit(); }

  private:
    AppShell& shell_;
};

}  // namespace

int runSetupMode(RunMode mode, const Startup& startup) {
    // One installer window at a time; a failure to take the lock for another reason is no reason to stop.
    std::optional<NamedLock> setupLock;
    if (auto dir = instanceDir()) {
        auto taken = NamedLock::tryAcquire(*dir, kSetupMutexName);
        // Three outcomes: an error leaves `taken` false and setup goes on unlocked; success with
        // an empty inner value means another setup window holds the lock, so this one ends
        // quietly; otherwise the lock is moved out and held until this function returns.
        if (taken && !*taken) {
            return 0;
        }
        if (taken) {
            setupLock = std::move(**taken);
        }
    }

    std::error_code ec;
    std::filesystem::path tempRoot = std::filesystem::temp_directory_path(ec);
    if (ec || tempRoot.empty()) {
        tempRoot = "/tmp";
    }
    const std::filesystem::path tempDir = setup::makeSetupTempDir(tempRoot);
    setup::SetupLog log(setup::setupLogFolder(tempRoot) / setup::SetupLog::kFileName);

    AppShell shell;
    SetupShell setupShell(shell);
    setup::SystemPlatformOptions platformOptions;
    platformOptions.LauncherLock = std::string(kLauncherMutexName);
    // Without the embedded picture the icon option keeps its default, and setup continues.
    if (auto emblem = findEmbeddedFile("/img/emblem.png")) {
        platformOptions.Icon = std::string(emblem->data);
    }
    auto platform = setup::makeSystemPlatform(std::move(platformOptions));

    setup::Options options;
    options.Mode = mode == RunMode::Uninstall ? setup::WizardMode::Uninstall : setup::WizardMode::Install;
    options.Version = startup.defaults.Version;
    options.DataDir = pathToUtf8(dataFolder());
    options.TempDir = pathToUtf8(tempDir);
    options.SiteURL = siteURL(startup.defaults);
    options.Shell = &setupShell;
    options.Platform = platform.get();
    // A callback, so the executable is read when the installer asks for its bytes and not at every
    // start.
    options.Payload = [] { return setup::Installer::LauncherBytes(pathToUtf8(executablePath())); };
    options.Log = [&log](std::string_view line) { log.line(line); };
    setup::Installer installer(std::move(options));
    setup::SetupHandler handler(installer);

    SetupWindowParts parts;
    parts.handler = [&handler](const Request& r) { return handler(r); };
    parts.webViewDataDir = tempDir / "webview";
    parts.onStarted = [&shell](std::shared_ptr<WindowContext> context) { shell.attach(std::move(context)); };
    // Refuses to close the window while the installer is working, so that a run is not cut off
    // halfway.
    parts.mayClose = [&installer] { return !installer.Working(); };
    parts.onShutdown = [&installer] { installer.Close(); };
    auto end = runSetupWindow(mode, std::move(parts));
    if (!end) {
        log.line(fmt::format("окно не запустилось: {}", end.error().text()));
        // Closed explicitly because fatal ends the process through std::exit, which does not run
        // the destructors of these locals.
        installer.Close();
        fatal(fmt::format("Не удалось открыть окно.\n\n{}", end.error().text()));
    }
    return 0;
}

}  // namespace zarvek
