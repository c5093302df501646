// zarvek-serve: a real Launcher with the built-in pages and the API on 127.0.0.1, for browser tests, the
// demo on a machine without a display, and scripted end-to-end checks.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api/handler.h"
#include "app/installed_copy.h"
#include "app/startup.h"
#include "base/path_text.h"
#include "cli/cli.h"
#include "cli/program.h"
#include "cli/stop_signal.h"
#include "content/defaults.h"
#include "content/signed.h"
#include "frontend/embedded.h"
#include "launcher/launcher.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "setup_mode.h"
#include "shell/api_adapter.h"

namespace {

// The shell of a launcher without a window: links open in the desktop's browser, and the page's quit
// ends the process the way a signal does.
class ServeShell final : public zarvek::Shell {
  public:
    explicit ServeShell(zarvek::cli::StopSignal& stop) : stop_(stop) {}
    void Minimize() override {}
    void OpenURL(const std::string& url) override { (void)zarvek::openInBrowser(url); }
    zarvek::Result<std::string> PickDir(const std::string&, const std::string&) override {
        return zarvek::fail("no folder dialog without a window");
    }
    void Quit() override { stop_.requestStop(); }
    void Show() override {}

  private:
    zarvek::cli::StopSignal& stop_;
};

// After its own self-update the new copy is started while the old one still holds the port; it is given
// the time the launcher waits for its predecessor.
constexpr auto kAfterUpdateWait = std::chrono::seconds(15);
constexpr auto kPortRetry = std::chrono::milliseconds(50);

struct ServeOptions {
    std::uint16_t port = 0;
    std::filesystem::path dataDir;
    std::filesystem::path userFilesDir;
    bool afterUpdate = false;
    int backoffMs = 0;  // 0: the launcher's own
};

// The words that start this program again as it runs now, after its own self-update. The port is the
// one it got, so that a page open on it keeps working even when any free port was asked for.
std::vector<std::string> relaunchArgs(const ServeOptions& options, std::uint16_t port) {
    return {"--after-update",
            "--port",
            std::to_string(port),
            "--data-dir",
            zarvek::pathToUtf8(options.dataDir),
            "--user-files-dir",
            zarvek::pathToUtf8(options.userFilesDir)};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarvek;
    ServeOptions serve;
    serve.dataDir = KnownFolders::roamingAppData() / "ZarvekLauncher";
    serve.userFilesDir = KnownFolders::documents() / "GTA San Andreas User Files";
    CLI::App program(
        "Запускает лаунчер с его страницей и API на 127.0.0.1 и печатает адрес страницы. Настройки берутся "
        "из встроенного блока (zarvek-publish defaults).",
        "zarvek-serve");
    program.footer(
        "Отвечает только процессам того же пользователя: подключения других пользователей закрываются без "
        "ответа.");
    cli::prepare(program);
    program.add_option("--port", serve.port, "порт на 127.0.0.1; 0 — любой свободный")
        ->type_name("N")
        ->check(cli::portNumber());
    cli::addPathOption(program, "--data-dir", serve.dataDir, "папка данных лаунчера")->type_name("DIR");
    cli::addPathOption(program, "--user-files-dir", serve.userFilesDir, "папка GTA San Andreas User Files")
        ->type_name("DIR");
    program.add_flag("--after-update", serve.afterUpdate,
                     "запуск после самообновления: ждать, пока прежняя копия освободит порт");
    program
        .add_option("--backoff-ms", serve.backoffMs,
                    "основа паузы между попытками загрузки файла, мс; 0 — как в лаунчере")
        ->type_name("N")
        ->check(CLI::Range(0, 60000));
    serve::SetupServeOptions setup;
    serve::addSetupOptions(program, setup);
    if (auto exit = cli::parse(program, argc, argv)) {
        return *exit;
    }
    // Before any thread starts: they must leave the signals to the wait at the end.
    cli::StopSignal stop;
    if (setup.wanted()) {
        return serve::runSetupMode(program, setup, serve.port, serve.dataDir, stop);
    }

    // The same start as the launcher: its own built-in block and public key.
    auto startup = readBuiltinStartup();
    if (!startup) {
        std::cerr << kDamagedLauncherMessage << "\n";
        return cli::kFailed;
    }

    // The port is bound before the launcher is built, so that the launcher knows the port it must come back
    // on after a self-update even when any free port was asked for. Until the launcher is there, requests
    // are answered 503.
    std::atomic<const ApiHandler*> api{nullptr};
    RequestHandler route = [&api](const Request& request) {
        if (const ApiHandler* handler = api.load()) {
            return (*handler)(request);
        }
        Response busy;
        busy.status = 503;
        return busy;
    };
    LoopbackServerOptions serverOptions;
    serverOptions.port = serve.port;
    if (auto relaxed = relaxSameUserRuleWhereItCannotWork(serverOptions); !relaxed.empty()) {
        std::cerr << "zarvek-serve: " << relaxed << "\n";
    }
    LoopbackServer server(apiTransport(route, [&server] { return server.port(); }), serverOptions);
    auto waitUntil = std::chrono::steady_clock::now() + kAfterUpdateWait;
    for (;;) {
        auto started = server.start();
        if (started) {
            break;
        }
        if (!serve.afterUpdate || serve.port == 0 || std::chrono::steady_clock::now() >= waitUntil) {
            return cli::failed(program, started.error());
        }
        std::this_thread::sleep_for(kPortRetry);
    }

    Options options;
    options.Version = startup->defaults.Version;
    options.ConfigURLs = startup->defaults.ConfigURLs;
    options.PubKey = PublicKey(startup->publicKey.begin(), startup->publicKey.end());
    options.DataDir = serve.dataDir;
    options.ExePath = cli::programPath();
    options.UserFilesDir = serve.userFilesDir;
    options.Backoff = std::chrono::milliseconds(serve.backoffMs);
    options.RelaunchArgs = relaunchArgs(serve, server.port());
    // Run from the place the installer registered, it offers its own removal as the window launcher does.
    installedCopyCheck(startup->defaults, options.ExePath, options);
    ServeShell shell(stop);
    options.Shell = &shell;
    auto launcher = Launcher::New(std::move(options));
    ApiHandler handler(*launcher, embeddedPageFiles);
    api.store(&handler);

    launcher->Start();
    std::cout << server.url() << std::endl;

    stop.wait();
    launcher->Stop();
    server.stop();
    api.store(nullptr);
    launcher->waitForTasks();
    return 0;
}
