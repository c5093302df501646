// The setup wizard over the real Windows platform (Wine here), every place inside one temporary profile
// whose name holds Cyrillic, "#" and "%": the installed launcher, its registration read back from the
// registry, its shell links read back through the shell, and an uninstall whose cmd.exe deletes the
// launcher and its folder after the wizard has closed.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/win32/wide.h"
#include "platform/registry.h"
#include "setup/installer.h"
#include "setup/windows_platform.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/win32/shell_link.h"

namespace zarvek::setup {
namespace {

using zarvek::testing::eventually;
using zarvek::testing::TempDir;

// Records what the wizard asks of the window; no window exists here.
class RecordingShell final : public Shell {
  public:
    void Minimize() override {}
    Result<std::string> PickDir(const std::string&, const std::string&) override { return std::string(); }
    void Quit() override { ++quits; }

    std::atomic<int> quits{0};
};

// One temporary profile: desktop, programs, default folder and data folder inside it, a registry root
// of this test below HKEY_CURRENT_USER and a mutex name of its own, all gone with the object.
struct Profile {
    TempDir tmp;
    std::filesystem::path root = tmp / "Профиль #1 100%";
    std::string registryRoot = fmt::format("Software\\ZarvekWizardTest-{}-{}", ::GetCurrentProcessId(),
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string mutex = fmt::format("zarvek-wizard-test-{}", ::GetCurrentProcessId());
    WindowsPlaces places;

    Profile() {
        places.registry = pathFromUtf8(registryRoot);
        places.desktop = root / "Рабочий стол";
        places.programs = root / "Главное меню #2";
        places.defaultDir = root / "Программы 50%" / "ZARVEK PROJECT";
        std::filesystem::create_directories(places.desktop);
        std::filesystem::create_directories(places.programs);
    }
    ~Profile() { ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::wide(registryRoot).c_str()); }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    WindowsPlatform platform() const {
        WindowsPlatformOptions o;
        o.Places = places;
        o.LauncherMutex = mutex;
        o.Waits = {Duration::zero(), Duration::zero()};
        return WindowsPlatform(o);
    }
    std::filesystem::path dataDir() const { return root / "AppData" / "ZarvekLauncher"; }
    std::filesystem::path installedExe() const { return places.defaultDir / kLauncherExeName; }
    std::filesystem::path desktopLink() const { return places.desktop / "ZARVEK PROJECT.lnk"; }
    std::filesystem::path menuLink() const { return places.programs / "ZARVEK PROJECT.lnk"; }
    std::optional<RegistryKey> key() const {
        auto k = Registry(places.registry).open(RegistryPlatform::kUninstallKey);
        if (!k) {
            return std::nullopt;
        }
        return std::move(*k);
    }
};

// The wizard in one mode over the given platform, every wait of its own shortened.
struct Wizard {
    Wizard(const Profile& profile, Platform& platform, std::string mode, std::string payload) {
        Options o;
        // The tests name the mode by the state document's text; a misspelt one fails the test.
        auto parsed = parseWizardMode(mode);
        EXPECT_TRUE(parsed) << mode;
        o.Mode = parsed.value_or(WizardMode::Install);
        o.Version = "1.2";
        o.DataDir = pathToUtf8(profile.dataDir());
        o.SiteURL = "https://zarvek.example/";
        o.Shell = &shell;
        o.Platform = &platform;
        if (!payload.empty()) {
            o.Payload = [payload]() -> Result<std::string> { return payload; };
        }
        o.Pace = std::chrono::nanoseconds(1);
        o.Log = [this](std::string_view line) {
            std::lock_guard lock(logMu);
            logLines += std::string(line) + "\n";
        };
        o.Waits.launcherBeforeInstall = std::chrono::milliseconds(30);
        o.Waits.launcherBeforeUninstall = std::chrono::milliseconds(30);
        o.Waits.launcherPoll = std::chrono::milliseconds(1);
        o.Waits.dataRetry = std::chrono::milliseconds(1);
        in = std::make_unique<Installer>(o);
    }

    // Starts the run and waits, with a bound, until it has ended.
    std::optional<State> run() {
        if (!in->Start()) {
            return std::nullopt;
        }
        if (!eventually([&] { return !in->Working(); })) {
            return std::nullopt;
        }
        return in->state();
    }
    std::string logged() {
        std::lock_guard lock(logMu);
        return logLines;
    }

    RecordingShell shell;
    std::mutex logMu;
    std::string logLines;
    std::unique_ptr<Installer> in;
};

Result<std::string> launcherPayload() {
    return Installer::LauncherBytes(ZARVEK_LAUNCHER_EXE);
}

// Installs through the wizard without starting the copy afterwards.
::testing::AssertionResult installed(const Profile& profile, Platform& platform, const std::string& payload) {
    Wizard w(profile, platform, "install", payload);
    if (!w.in->SetOpt("launch", false)) {
        return ::testing::AssertionFailure() << "the launch option was refused";
    }
    auto end = w.run();
    if (!end || end->step != "done") {
        return ::testing::AssertionFailure()
               << "the install did not end done: " << (end ? end->error : "") << "\n"
               << w.logged();
    }
    w.in->Finish();
    return ::testing::AssertionSuccess();
}

TEST(WindowsWizard, InstallsTheLauncherItsLinksAndItsRegistrationIntoTheProfile) {
    Profile profile;
    WindowsPlatform platform = profile.platform();
    auto payload = launcherPayload();
    ASSERT_TRUE(payload) << payload.error().text();

    Wizard w(profile, platform, "install", *payload);
    State before = w.in->state();
    EXPECT_EQ(before.step, "welcome");
    EXPECT_EQ(before.dir, pathToUtf8(profile.places.defaultDir));
    EXPECT_FALSE(before.upgrade);
    ASSERT_TRUE(w.in->SetOpt("launch", false));

    auto end = w.run();
    ASSERT_TRUE(end) << "the run did not end\n" << w.logged();
    EXPECT_EQ(end->step, "done") << end->error << "\n" << w.logged();
    EXPECT_EQ(end->percent, 100);
    for (const auto& item : end->items) {
        EXPECT_EQ(item.State, "ok") << item.Text;
    }
    w.in->Finish();
    EXPECT_EQ(w.shell.quits.load(), 1);

    // The copy is the payload, byte for byte, under the launcher's own name.
    const std::filesystem::path exe = profile.installedExe();
    auto copied = readFile(exe);
    ASSERT_TRUE(copied) << pathToUtf8(exe);
    EXPECT_TRUE(*copied == *payload) << "the installed file differs from the payload";
    EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(pathToUtf8(exe) + ".new")));

    // The registration, value by value, as the registry holds it.
    auto key = profile.key();
    ASSERT_TRUE(key) << "no uninstall key";
    EXPECT_EQ(key->text("InstallLocation"), pathToUtf8(profile.places.defaultDir));
    EXPECT_EQ(key->text("DisplayIcon"), pathToUtf8(exe));
    EXPECT_EQ(key->text("DisplayVersion"), "1.2");
    EXPECT_EQ(key->text("DisplayName"), "ZARVEK PROJECT Launcher");
    EXPECT_EQ(key->text("UninstallString"), "\"" + pathToUtf8(exe) + "\" --uninstall");
    EXPECT_EQ(key->text("URLInfoAbout"), "https://zarvek.example/");
    EXPECT_EQ(key->number("NoModify"), 1u);

    // The links on the desktop and in the programs start exactly the copy, in its folder.
    for (const auto& file : {profile.desktopLink(), profile.menuLink()}) {
        SCOPED_TRACE(pathToUtf8(file));
        ASSERT_TRUE(std::filesystem::exists(file));
        auto link = testing::readShellLink(file);
        ASSERT_TRUE(link) << "the shell cannot read the link";
        EXPECT_EQ(link->target, pathToUtf8(exe));
        EXPECT_EQ(link->workDir, pathToUtf8(profile.places.defaultDir));
        EXPECT_EQ(link->description, "Лаунчер ZARVEK PROJECT");
    }
    EXPECT_FALSE(std::filesystem::exists(profile.dataDir())) << "an install writes no data";
}

TEST(WindowsWizard, TheInstalledCopyIsRecognisedByTheNextWizard) {
    Profile profile;
    WindowsPlatform platform = profile.platform();
    EXPECT_FALSE(platform.Installed()) << "a fresh profile has nothing installed";
    auto payload = launcherPayload();
    ASSERT_TRUE(payload) << payload.error().text();
    ASSERT_TRUE(installed(profile, platform, *payload));

    // A platform of its own over the same places, as the next start of the setup makes one.
    WindowsPlatform next = profile.platform();
    auto reg = next.Installed();
    ASSERT_TRUE(reg) << "the registration is not recognised";
    EXPECT_EQ(reg->Dir, pathToUtf8(profile.places.defaultDir));
    EXPECT_EQ(reg->Exe, pathToUtf8(profile.installedExe()));
    EXPECT_EQ(reg->Version, "1.2");
    EXPECT_EQ(reg->Size, static_cast<std::int64_t>(payload->size()) / 1024 * 1024);
    EXPECT_EQ(reg->URL, "https://zarvek.example/");

    Wizard again(profile, next, "install", *payload);
    EXPECT_TRUE(again.in->state().upgrade) << "a second install is an upgrade of the first";
    EXPECT_EQ(again.in->state().dir, reg->Dir);
    Wizard removal(profile, next, "uninstall", "");
    EXPECT_EQ(removal.in->state().installed, "1.2");
    EXPECT_EQ(removal.in->state().dir, reg->Dir);
}

TEST(WindowsWizard, UninstallRemovesTheLinksAndTheKeyAndCmdDeletesTheLauncherAfterTheWizard) {
    Profile profile;
    WindowsPlatform platform = profile.platform();
    auto payload = launcherPayload();
    ASSERT_TRUE(payload) << payload.error().text();
    ASSERT_TRUE(installed(profile, platform, *payload));
    ASSERT_TRUE(std::filesystem::exists(profile.installedExe()));

    Wizard w(profile, platform, "uninstall", "");
    auto end = w.run();
    ASSERT_TRUE(end) << "the run did not end\n" << w.logged();
    EXPECT_EQ(end->step, "done") << end->error << "\n" << w.logged();
    for (const auto& item : end->items) {
        EXPECT_NE(item.State, "fail") << item.Text;
    }
    EXPECT_FALSE(profile.key()) << "the uninstall key stayed";
    EXPECT_FALSE(platform.Installed());
    EXPECT_FALSE(std::filesystem::exists(profile.desktopLink()));
    EXPECT_FALSE(std::filesystem::exists(profile.menuLink()));
    EXPECT_TRUE(std::filesystem::exists(profile.installedExe())) << "the launcher goes after the wizard";

    // Closing hands the launcher and its folder to cmd.exe, which deletes them on its own.
    w.in->Finish();
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(profile.places.defaultDir); }))
        << "the installation folder stayed\n"
        << w.logged();
    EXPECT_FALSE(std::filesystem::exists(profile.installedExe()));
    EXPECT_TRUE(std::filesystem::exists(profile.places.desktop)) << "the desktop itself stays";
}

}  // namespace
}  // namespace zarvek::setup

#else

TEST(WindowsWizard, RunsOnlyOnWindows) {
    GTEST_SKIP() << "the Windows wizard runs in the Windows build";
}

#endif
