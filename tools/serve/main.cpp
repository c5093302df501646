// zarvek-serve: a real Launcher with the built-in pages and the API on 127.0.0.1, for browser tests, the
// demo on a machine without a display, and scripted end-to-end checks.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "api/handler.h"
#include "app/builtin_defaults.h"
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

constexpr std::string_view kUsage =
    "usage: zarvek-serve [--port N] [--data-dir DIR] [--user-files-dir DIR]\n"
    "       zarvek-serve --setup|--uninstall ... (see zarvek-serve --setup --help)\n"
    "Runs the launcher with its page and API on 127.0.0.1 and prints the page's address.\n";

int usageError(const std::string& message) {
    std::cerr << "zarvek-serve: " << message << "\n" << kUsage;
    return 2;
}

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
    int port = 0;
    std::filesystem::path dataDir = KnownFolders::roamingAppData() / "ZarvekLauncher";
    std::filesystem::path userFiles = KnownFolders::documents() / "GTA San Andreas User Files";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        auto v = value();
        if (!v) {
            return usageError(a + " needs a value");
        }
        if (a == "--port") {
            char* end = nullptr;
            long n = std::strtol(v->c_str(), &end, 10);
            if (end == v->c_str() || *end != '\0' || n < 0 || n > 65535) {
                return usageError("--port takes a number from 0 to 65535");
            }
            port = static_cast<int>(n);
        } else if (a == "--data-dir") {
            dataDir = *v;
        } else if (a == "--user-files-dir") {
            userFiles = *v;
        } else {
            return usageError("unknown flag " + a);
        }
    }

    // The same start as the launcher: its own built-in block and public key.
    auto block = builtinDefaultsBlock();
    auto defaults = ParseBlob(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    Result<PublicKey> key = defaults ? ParsePublicKey(defaults->PubKey) : std::unexpected(defaults.error());
    if (!key) {
        std::cerr << "Файл лаунчера повреждён. Скачайте его заново с сайта проекта.\n";
        return 1;
    }

    // Signals are taken by this thread alone, after every other thread has inherited the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Options options;
    options.Version = defaults->Version;
    options.ConfigURLs = defaults->ConfigURLs;
    options.PubKey = *key;
    options.DataDir = dataDir;
    std::error_code ec;
    options.ExePath = std::filesystem::read_symlink("/proc/self/exe", ec);
    options.UserFilesDir = userFiles;
    ServeShell shell;
    options.Shell = &shell;
    auto launcher = Launcher::New(std::move(options));

    ApiHandler handler(*launcher, embeddedPageFiles);
    LoopbackServerOptions serverOptions;
    serverOptions.port = static_cast<std::uint16_t>(port);
    LoopbackServer server(apiTransport(handler, [&server] { return server.port(); }), serverOptions);
    if (auto started = server.start(); !started) {
        std::cerr << "zarvek-serve: " << started.error().text() << "\n";
        return 1;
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
