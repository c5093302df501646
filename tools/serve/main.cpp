// zarvek-serve: a real Launcher with the built-in pages and the API on 127.0.0.1, for browser tests, the
// demo on a machine without a display, and scripted end-to-end checks.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api/handler.h"
#include "app/startup.h"
#include "cli/cli.h"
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
    void Minimize() override {}
    void OpenURL(const std::string& url) override { (void)zarvek::openInBrowser(url); }
    zarvek::Result<std::string> PickDir(const std::string&, const std::string&) override {
        return zarvek::fail("no folder dialog without a window");
    }
    void Quit() override { ::kill(::getpid(), SIGTERM); }
    void Show() override {}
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
};

}  // namespace

int main(int argc, char** argv) {
    using namespace zarvek;
    std::vector<std::string> args(argv + 1, argv + argc);
    // "--uninstall" wins over "--setup", as in the launcher itself.
    for (std::string_view mode : {"--uninstall", "--setup"}) {
        if (std::find(args.begin(), args.end(), mode) != args.end()) {
            return serve::runSetupMode(mode == "--setup" ? "install" : "uninstall", args);
        }
    }
    ServeOptions serve;
    serve.dataDir = KnownFolders::roamingAppData() / "ZarvekLauncher";
    serve.userFilesDir = KnownFolders::documents() / "GTA San Andreas User Files";
    CLI::App program(
        "Запускает лаунчер с его страницей и API на 127.0.0.1 и печатает адрес страницы. Настройки берутся "
        "из встроенного блока (zarvek-publish defaults).",
        "zarvek-serve");
    cli::prepare(program);
    program.add_option("--port", serve.port, "порт на 127.0.0.1; 0 — любой свободный")
        ->type_name("N")
        ->check(cli::portNumber());
    program.add_option("--data-dir", serve.dataDir, "папка данных лаунчера")->type_name("DIR");
    program.add_option("--user-files-dir", serve.userFilesDir, "папка GTA San Andreas User Files")
        ->type_name("DIR");
    program.add_flag("--after-update", serve.afterUpdate,
                     "запуск после самообновления: ждать, пока прежняя копия освободит порт");
    if (auto exit = cli::parse(program, argc, argv)) {
        return *exit;
    }

    // The same start as the launcher: its own built-in block and public key.
    auto startup = readBuiltinStartup();
    if (!startup) {
        std::cerr << kDamagedLauncherMessage << "\n";
        return cli::kFailed;
    }

    // Signals are taken by this thread alone, after every other thread has inherited the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Options options;
    options.Version = startup->defaults.Version;
    options.ConfigURLs = startup->defaults.ConfigURLs;
    options.PubKey = PublicKey(startup->publicKey.begin(), startup->publicKey.end());
    options.DataDir = serve.dataDir;
    std::error_code ec;
    options.ExePath = std::filesystem::read_symlink("/proc/self/exe", ec);
    options.UserFilesDir = serve.userFilesDir;
    ServeShell shell;
    options.Shell = &shell;
    auto launcher = Launcher::New(std::move(options));

    ApiHandler handler(*launcher, embeddedPageFiles);
    LoopbackServerOptions serverOptions;
    serverOptions.port = serve.port;
    LoopbackServer server(apiTransport(handler, [&server] { return server.port(); }), serverOptions);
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
    launcher->Start();
    std::cout << server.url() << std::endl;

    int signal = 0;
    sigwait(&signals, &signal);
    launcher->Stop();
    server.stop();
    launcher->waitForTasks();
    return 0;
}
