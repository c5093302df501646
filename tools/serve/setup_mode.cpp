#include "setup_mode.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "app/builtin_defaults.h"
#include "content/defaults.h"
#include "frontend/embedded.h"
#include "platform/known_folders.h"
#include "setup/handler.h"
#include "setup/installer.h"
#include "setup/linux_platform.h"
#include "setup/session.h"
#include "shell/api_adapter.h"

namespace zarvek::serve {

namespace {

// The window of a wizard without a window: the folder picker answers what --pick-answer says, and
// finish or quit end the process the way a signal does.
class ServeSetupShell final : public setup::Shell {
  public:
    explicit ServeSetupShell(std::optional<std::string> answer) : answer_(std::move(answer)) {}
    void Minimize() override {}
    Result<std::string> PickDir(const std::string&, const std::string&) override {
        if (!answer_) {
            return fail("no folder dialog without a window");
        }
        return *answer_;
    }
    void Quit() override { ::kill(::getpid(), SIGTERM); }

  private:
    std::optional<std::string> answer_;
};

constexpr std::string_view kUsage =
    "usage: zarvek-serve --setup|--uninstall [--port N] [--data-dir DIR] [--payload FILE]\n"
    "                    [--pick-answer DIR] [--pace-ms N] [--launcher-wait-ms N] [--removal-wait-ms N]\n"
    "Runs the installer wizard with its page and API on 127.0.0.1 and prints the page's address.\n"
    "--payload names the launcher file to install (its block is rewritten to start as the launcher).\n";

int usageError(const std::string& message) {
    std::cerr << "zarvek-serve: " << message << "\n" << kUsage;
    return 2;
}

std::optional<long> number(const std::string& text, long max) {
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || n < 0 || n > max) {
        return std::nullopt;
    }
    return n;
}

}  // namespace

int runSetupMode(const std::string& mode, const std::vector<std::string>& args) {
    long port = 0;
    std::filesystem::path dataDir = KnownFolders::roamingAppData() / "ZarvekLauncher";
    std::optional<std::string> payload, pickAnswer;
    std::optional<long> paceMs, launcherWaitMs, removalWaitMs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--setup" || a == "--uninstall") {
            continue;
        }
        if (i + 1 >= args.size()) {
            return usageError(a + " needs a value");
        }
        const std::string& v = args[++i];
        auto millis = [&](std::optional<long>& out) {
            out = number(v, 3600000);
            return out.has_value();
        };
        if (a == "--port") {
            auto n = number(v, 65535);
            if (!n) {
                return usageError("--port takes a number from 0 to 65535");
            }
            port = *n;
        } else if (a == "--data-dir") {
            dataDir = v;
        } else if (a == "--payload") {
            payload = v;
        } else if (a == "--pick-answer") {
            pickAnswer = v;
        } else if (a == "--pace-ms") {
            if (!millis(paceMs)) {
                return usageError("--pace-ms takes milliseconds");
            }
        } else if (a == "--launcher-wait-ms") {
            if (!millis(launcherWaitMs)) {
                return usageError("--launcher-wait-ms takes milliseconds");
            }
        } else if (a == "--removal-wait-ms") {
            if (!millis(removalWaitMs)) {
                return usageError("--removal-wait-ms takes milliseconds");
            }
        } else {
            return usageError("unknown flag " + a);
        }
    }

    auto block = builtinDefaultsBlock();
    auto defaults = ParseBlob(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    if (!defaults) {
        std::cerr << "Файл лаунчера повреждён. Скачайте его заново с сайта проекта.\n";
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::filesystem::path tempRoot = std::filesystem::temp_directory_path();
    const std::filesystem::path tempDir = setup::makeSetupTempDir(tempRoot);
    setup::SetupLog log(tempRoot / "ZarvekSetup.log");

    setup::LinuxPlatformOptions platformOptions;
    platformOptions.LauncherLock = "zarvek-project-launcher-5b7e1c";
    if (auto emblem = findEmbeddedFile("/img/emblem.png")) {
        platformOptions.Icon = std::string(emblem->data);
    }
    if (removalWaitMs) {
        platformOptions.Waits = {std::chrono::milliseconds(*removalWaitMs),
                                 std::chrono::milliseconds(*removalWaitMs)};
    }
    setup::LinuxPlatform platform(platformOptions);
    ServeSetupShell shell(pickAnswer);

    setup::Options options;
    options.Mode = mode;
    options.Version = defaults->Version;
    options.DataDir = dataDir.string();
    options.TempDir = tempDir.string();
    options.SiteURL = "";
    options.Shell = &shell;
    options.Platform = &platform;
    if (payload) {
        options.Payload = [file = *payload] { return setup::Installer::LauncherBytes(file); };
    }
    if (paceMs) {
        options.Pace = std::chrono::milliseconds(*paceMs);
    }
    if (launcherWaitMs) {
        options.Waits.launcherBeforeInstall = std::chrono::milliseconds(*launcherWaitMs);
        options.Waits.launcherBeforeUninstall = std::chrono::milliseconds(*launcherWaitMs);
    }
    options.Log = [&log](std::string_view line) { log.line(line); };
    setup::Installer installer(std::move(options));

    setup::SetupHandler handler(installer, embeddedPageFiles);
    LoopbackServerOptions serverOptions;
    serverOptions.port = static_cast<std::uint16_t>(port);
    LoopbackServer server(apiTransport(handler, [&server] { return server.port(); }), serverOptions);
    if (auto started = server.start(); !started) {
        std::cerr << "zarvek-serve: " << started.error().text() << "\n";
        installer.Close();
        return 1;
    }
    std::cout << server.url() << std::endl;

    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
    // The window's shutdown: the deferred removal starts once, whoever asked first.
    installer.Close();
    return 0;
}

}  // namespace zarvek::serve
