/*
 * Runs the setup wizard without a window: builds an installer from the built-in defaults block and
 * the command-line options, serves its page and API on the loopback address, prints that address
 * and blocks until a stop is requested. The page's quit and an outside signal end in the same
 * StopSignal, so both take the same way out: the server stops first, then the installer is closed.
 */
#include "setup_mode.h"

#include <iostream>

#include "app/builtin_defaults.h"
#include "base/path_text.h"
#include "cli/cli.h"
#include "cli/stop_signal.h"
#include "content/defaults.h"
#include "frontend/embedded.h"
#include "platform/known_folders.h"
#include "setup/handler.h"
#include "setup/installer.h"
#include "setup/session.h"
#include "setup/system_platform.h"
#include "shell/api_adapter.h"

namespace zarvek::serve {

namespace {

// The window of a wizard without a window: the folder picker answers what --pick-answer says, and
// finish or quit end the process the way a signal does.
class ServeSetupShell final : public setup::Shell {
  public:
    ServeSetupShell(std::optional<std::string> answer, cli::StopSignal& stop)
        : answer_(std::move(answer)), stop_(stop) {}
    void Minimize() override {}
    Result<std::string> PickDir(const std::string&, const std::string&) override {
        // Each pick gives the same preset folder, whatever the arguments; without a preset the
        // pick is an error.
        if (!answer_) {
            return fail("no folder dialog without a window");
        }
        return *answer_;
    }
    void Quit() override { stop_.requestStop(); }

  private:
    std::optional<std::string> answer_;
    cli::StopSignal& stop_;
};

}  // namespace

void addSetupOptions(CLI::App& program, SetupServeOptions& o) {
    program.add_flag("--setup", o.install, "мастер установки вместо лаунчера");
    program.add_flag("--uninstall", o.uninstall, "мастер удаления вместо лаунчера");
    program
        .add_option(
            "--payload", o.payload,
            "файл лаунчера, который ставит мастер установки (его блок переписывается на запуск лаунчером)")
        ->type_name("FILE");
    program.add_option("--pick-answer", o.pickAnswer, "папка, которую «выбирает» окно выбора папки")
        ->type_name("DIR");
    // The number options are std::optional, so runSetupMode can tell an explicit 0 from an option
    // that was left out, which keeps the installer's own value.
    program.add_option("--pace-ms", o.paceMs, "наименьшая длительность шага, мс")
        ->type_name("N")
        ->check(CLI::Range(0, 3600000));
    program.add_option("--launcher-wait-ms", o.launcherWaitMs, "сколько ждать закрытия лаунчера, мс")
        ->type_name("N")
        ->check(CLI::Range(0, 3600000));
    program.add_option("--removal-wait-ms", o.removalWaitMs, "паузы отложенного удаления, мс")
        ->type_name("N")
        ->check(CLI::Range(0, 3600000));
}

int runSetupMode(const CLI::App& program, const SetupServeOptions& o, std::uint16_t port,
                 const std::filesystem::path& dataDir, cli::StopSignal& stop) {
    auto block = builtinDefaultsBlock();
    auto defaults = ParseBlob(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    // Stops before the log, platform and installer are built; the version shown by the wizard
    // comes from this block.
    if (!defaults) {
        std::cerr << "Файл лаунчера повреждён. Скачайте его заново с сайта проекта.\n";
        return cli::kFailed;
    }

    const std::filesystem::path tempRoot = std::filesystem::temp_directory_path();
    const std::filesystem::path tempDir = setup::makeSetupTempDir(tempRoot);
    setup::SetupLog log(setup::setupLogFolder(tempRoot) / setup::SetupLog::kFileName);

    setup::SystemPlatformOptions platformOptions;
    platformOptions.LauncherLock = "zarvek-project-launcher-5b7e1c";
    if (auto emblem = findEmbeddedFile("/img/emblem.png")) {
        platformOptions.Icon = std::string(emblem->data);
    }
    // One option fills both waits: --removal-wait-ms 50 gives 50 ms and 50 ms.
    if (o.removalWaitMs) {
        platformOptions.Waits = {std::chrono::milliseconds(*o.removalWaitMs),
                                 std::chrono::milliseconds(*o.removalWaitMs)};
    }
    auto platform = setup::makeSystemPlatform(std::move(platformOptions));
    ServeSetupShell shell(o.pickAnswer, stop);

    setup::Options options;
    // With neither flag this would choose Install, so the caller checks wanted() first.
    options.Mode = o.uninstall ? setup::WizardMode::Uninstall : setup::WizardMode::Install;
    options.Version = defaults->Version;
    options.DataDir = pathToUtf8(dataDir);
    options.TempDir = pathToUtf8(tempDir);
    options.SiteURL = "";
    // The installer gets plain pointers to the shell and the platform and a reference to the log.
    // All three are declared before it, so they are destroyed after it.
    options.Shell = &shell;
    options.Platform = platform.get();
    if (o.payload) {
        // The lambda holds its own copy of the path, and the file is read when the installer asks
        // for it, not here.
        options.Payload = [file = *o.payload] { return setup::Installer::LauncherBytes(file); };
    }
    if (o.paceMs) {
        options.Pace = std::chrono::milliseconds(*o.paceMs);
    }
    if (o.launcherWaitMs) {
        // The same wait applies to both modes, though a run uses one mode.
        options.Waits.launcherBeforeInstall = std::chrono::milliseconds(*o.launcherWaitMs);
        options.Waits.launcherBeforeUninstall = std::chrono::milliseconds(*o.launcherWaitMs);
    }
    options.Log = [&log](std::string_view line) { log.line(line); };
    setup::Installer installer(std::move(options));

    setup::SetupHandler handler(installer, embeddedPageFiles);
    LoopbackServerOptions serverOptions;
    serverOptions.port = port;
    if (auto relaxed = relaxSameUserRuleWhereItCannotWork(serverOptions); !relaxed.empty()) {
        std::cerr << "zarvek-serve: " << relaxed << "\n";
    }
    // The port is asked for through a lambda because with port 0 the real number is known only
    // once the server has started.
    LoopbackServer server(apiTransport(handler, [&server] { return server.port(); }), serverOptions);
    // Binding is tried once. The installer already exists by now, so this exit closes it too.
    if (auto started = server.start(); !started) {
        installer.Close();
        return cli::failed(program, started.error());
    }
    // std::endl flushes, so a script reading the output through a pipe gets the address before the
    // wait below blocks.
    std::cout << server.url() << std::endl;

    stop.wait();
    // Stopped before the installer is closed, so that the page's requests no longer reach it
    // during the shutdown.
    server.stop();
    // The window's shutdown: the deferred removal starts once, whoever asked first.
    installer.Close();
    return 0;
}

}  // namespace zarvek::serve
