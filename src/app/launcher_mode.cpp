/*
 * Runs the launcher from start to exit: claims the single-instance lock, builds the launcher and
 * its API handler, and hands both to the window through callbacks. A start that finds another
 * holder returns before anything else is built. The launcher starts working only once the window
 * reports that it has started, and is stopped and waited for after the window ends. The callbacks
 * capture locals by reference, so those locals must outlive runWindow and the hand-over listener.
 */
#include "app/launcher_mode.h"

#include <fmt/format.h>

#include "api/handler.h"
#include "app/app_shell.h"
#include "app/component_texts.h"
#include "app/fatal.h"
#include "app/installed_copy.h"
#include "app/instance.h"
#include "app/names.h"
#include "app/paths.h"
#include "frontend/embedded.h"
#include "launcher/launcher.h"
#include "platform/hand_over.h"
#include "shell/window.h"

namespace zarvek {

int runLauncherMode(const Startup& startup, bool afterUpdate) {
    const auto dataDir = dataFolder();
    const auto exePath = executablePath();
    // Without a folder for the lock the launcher still runs, only without its guard against a second copy.
    auto lockDir = instanceDir();
    if (afterUpdate && lockDir) {
        // A previous launcher that outlives the wait is met by the single-instance claim below.
        (void)waitPreviousInstance([&] { return namedLockHeld(*lockDir, kLauncherMutexName); });
    }
    std::optional<NamedLock> lock;
    // Kept aside because the launcher's log, where it is written, does not exist yet.
    std::string instanceProblem;
    if (!lockDir) {
        instanceProblem = lockDir.error().text();
    } else if (auto claim = claimInstance(*lockDir, kLauncherMutexName); !claim) {
        instanceProblem = claim.error().text();
    } else if (!claim->lock) {
        if (!claim->handedOver) {
            fmt::print(stderr, "лаунчер уже запущен, но не ответил: {}\n", claim->handedOver.error().text());
        }
        // The exit code is 0 even when the running launcher did not answer; this start never opens
        // a second window.
        return 0;
    } else {
        lock = std::move(claim->lock);
    }

    AppShell shell;
    Options options;
    options.Version = startup.defaults.Version;
    options.ConfigURLs = startup.defaults.ConfigURLs;
    options.PubKey = PublicKey(startup.publicKey.begin(), startup.publicKey.end());
    options.DataDir = dataDir;
    options.ExePath = exePath;
    options.Shell = &shell;
    options.UserFilesDir = userFilesDir();
    // Has to come before the options are moved into the launcher, as it may fill in the uninstall
    // action.
    installedCopyCheck(startup.defaults, exePath, options);
    auto launcher = Launcher::New(std::move(options));
    if (!instanceProblem.empty()) {
        launcher->Log().Printf("проверка второго запуска недоступна: {}", instanceProblem);
    }

    std::unique_ptr<HandOverListener> handOver;
    // Holding the lock implies that lockDir has a value, so it can be dereferenced here. A second
    // start may arrive before the window exists; Show then does nothing.
    if (lock) {
        auto listener = HandOverListener::start(*lockDir, kLauncherMutexName, [&] {
            launcher->Log().line("второй запуск: окно выведено вперёд");
            shell.Show();
        });
        if (listener) {
            handOver = std::move(*listener);
        } else {
            launcher->Log().Printf("второй запуск не сможет передать окно: {}", listener.error().text());
        }
    }

    ApiHandler handler(*launcher);
    WindowSettings window;
    window.title = kLauncherTitle;
    window.width = kLauncherWidth;
    window.height = kLauncherHeight;
    window.pageFiles = findEmbeddedFile;
    window.pageHeaders = {{"Content-Security-Policy", std::string(kContentSecurityPolicy)}};
    window.handler = [&handler](const Request& r) { return handler(r); };
    window.webViewDataDir = dataDir / "webview";
    window.webProcessGoneText = kWebProcessGoneText;
    window.componentTexts = componentTexts("лаунчера");
    window.onStarted = [&](std::shared_ptr<WindowContext> context) {
        // The shell is attached first, so that whatever the launcher does once started can already
        // reach the window.
        shell.attach(std::move(context));
        launcher->Start();
    };
    window.onShutdown = [&] { launcher->Stop(); };
    auto end = runWindow(std::move(window));
    if (!end) {
        launcher->Log().Printf("окно не запустилось: {}", end.error().text());
        // Does not return, so the code below always has a value in `end`.
        fatal(fmt::format("Не удалось открыть окно лаунчера.\n\n{}", end.error().text()));
    }
    // The listener goes first because its callback uses the launcher and the shell. Tasks are
    // waited for after Stop, while the lock is still in scope.
    handOver.reset();
    launcher->Stop();
    launcher->waitForTasks();
    return *end == WindowEnd::WebProcessGone ? 1 : 0;
}

}  // namespace zarvek
