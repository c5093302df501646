/*
 * Builds the surroundings an Installer needs and lets tests watch what it does with them. Home
 * makes the folders and hands out a LinuxPlatform whose places all lie inside them; Wizard joins
 * that platform, or a TweakedPlatform wrapped around it, with a RecordingShell and shortened
 * waits, and creates the Installer. A test then sets options, calls run, and compares the returned
 * state, the log lines and the disk. Home also points this process's XDG_RUNTIME_DIR at its own
 * folder, so it has to be built before anything that reads that variable.
 */
#pragma once
// A wizard over the real Linux platform, with every place (desktop, menu, registry, default folder, data
// folder, lock) inside one temporary home, and every wait shortened.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_lock.h"
#include "setup/installer.h"
#include "setup/linux_platform.h"
#include "support/temp_dir.h"

namespace zarvek::setup::testing {

using zarvek::testing::readAll;
using zarvek::testing::TempDir;

// Shared by the platform's options and LauncherLockHolder; with two different names the platform
// would not notice the held lock.
inline constexpr std::string_view kLauncherLock = "zarvek-test-launcher";

// Records what the wizard asks of the window.
class RecordingShell final : public Shell {
  public:
    void Minimize() override { ++minimized; }
    Result<std::string> PickDir(const std::string& title, const std::string& start) override {
        // The question is recorded before the outcome is chosen, so a pick that fails can still be
        // checked for its title and starting folder.
        std::lock_guard lock(mu);
        askedTitle = title;
        askedStart = start;
        if (pickFails) {
            return fail("нет окна");
        }
        return answer;
    }
    void Quit() override { ++quits; }

    // Covers the strings and pickFails, which PickDir uses; the counters are atomic and need no
    // lock.
    std::mutex mu;
    std::string answer;
    bool pickFails = false;
    std::string askedTitle, askedStart;
    std::atomic<int> minimized{0};
    std::atomic<int> quits{0};
};

struct Home {
    TempDir root;
    // Initialised from root, so it has to stay declared after it.
    std::filesystem::path home = root / "home";

    Home() {
        // Only these folders exist beforehand. Those of the registry, the menu, the icon and the
        // installed launcher are missing at first, as in a home that never had the launcher.
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(home / "Desktop");
        std::filesystem::create_directories(root / "run");
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    }
    Places places() const {
        Places p;
        p.registry = home / ".local/state/zarvek-registry/HKEY_CURRENT_USER";
        p.desktop = home / "Desktop";
        p.menu = home / ".local/share/applications";
        p.icon = home / ".local/share/icons/zarvek-project.png";
        p.defaultDir = home / ".local/share/Programs/ZARVEK PROJECT";
        return p;
    }
    std::filesystem::path dataDir() const { return home / ".config/ZarvekLauncher"; }
    // Holds only for an install into the default folder; a test that picks another one has to
    // build the path itself.
    std::filesystem::path installedExe() const { return places().defaultDir / "ZarvekLauncher"; }
    // Each call gives a new platform over the same places, so a later one sees what an earlier one
    // wrote to disk. The waits are zero unless a test needs time to look before the deferred
    // removal acts.
    LinuxPlatform platform(RemovalWaits waits = {Duration::zero(), Duration::zero()}) const {
        LinuxPlatformOptions o;
        o.Places = places();
        o.LauncherLock = std::string(kLauncherLock);
        o.Icon = "\x89PNG emblem";
        o.Waits = waits;
        return LinuxPlatform(o);
    }
};

// Holds the launcher's lock the way a running launcher does, until released.
class LauncherLockHolder {
  public:
    LauncherLockHolder() {
        auto dir = instanceDir();
        if (!dir) {
            throw std::runtime_error("no lock folder");
        }
        auto taken = NamedLock::tryAcquire(*dir, kLauncherLock);
        // Two different failures: the attempt itself went wrong, or it worked but somebody else
        // holds the lock. Going on without the lock would make a test of a running launcher
        // meaningless.
        if (!taken || !*taken) {
            throw std::runtime_error("lock not taken");
        }
        lock_ = std::move(**taken);
    }
    void release() { lock_.reset(); }

  private:
    std::optional<NamedLock> lock_;
};

struct Wizard {
    Wizard(const Home& home, Platform& platform, std::string mode, std::string payload,
           std::function<void(Options&)> tweak = {}) {
        Options o;
        // The tests name the mode by the state document's text; a misspelt one fails the test.
        auto parsed = parseWizardMode(mode);
        EXPECT_TRUE(parsed) << mode;
        // The failed expectation above does not stop the constructor, so a valid mode is still
        // needed here.
        o.Mode = parsed.value_or(WizardMode::Install);
        o.Version = "1.2";
        o.DataDir = home.dataDir().string();
        o.SiteURL = "https://zarvek.example/";
        // The options keep pointers to this object's shell and to the caller's platform, and the
        // log function captures `this`; the platform must therefore outlive the Wizard.
        o.Shell = &shell;
        o.Platform = &platform;
        // An empty payload, as the uninstall tests pass, leaves the option unset instead of
        // supplying an empty launcher.
        if (!payload.empty()) {
            o.Payload = [payload]() -> Result<std::string> { return payload; };
        }
        o.Pace = std::chrono::nanoseconds(1);
        o.Log = [this](std::string_view line) {
            std::lock_guard lock(logMu);
            logLines.emplace_back(line);
        };
        o.Waits.launcherBeforeInstall = std::chrono::milliseconds(30);
        o.Waits.launcherBeforeUninstall = std::chrono::milliseconds(30);
        // With 30 ms in total and a look every 1 ms, a launcher that stays open costs a test only
        // a moment.
        o.Waits.launcherPoll = std::chrono::milliseconds(1);
        o.Waits.dataRetry = std::chrono::milliseconds(1);
        // Runs last, so a test can override any of the values set above.
        if (tweak) {
            tweak(o);
        }
        options = o;
        in = std::make_unique<Installer>(o);
    }

    // Polls until the run has ended; a run that never ends fails the test instead of hanging it.
    State settle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (in->Working()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the run did not end");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return in->state();
    }
    State run() {
        // A refused start throws, because settle would otherwise return the old state as if a run
        // had ended.
        auto started = in->Start();
        if (!started) {
            throw std::runtime_error("start refused: " + started.error().text());
        }
        return settle();
    }
    std::vector<std::string> logged() {
        std::lock_guard lock(logMu);
        return logLines;
    }
    static std::vector<std::string> itemStates(const State& s) {
        std::vector<std::string> out;
        for (const auto& i : s.items) {
            out.push_back(i.State);
        }
        return out;
    }

    RecordingShell shell;
    Options options;
    std::mutex logMu;
    std::vector<std::string> logLines;
    // Declared last and so destroyed first, while the shell, the log's mutex and the lines it may
    // still use exist.
    std::unique_ptr<Installer> in;
};

// The real platform with a few answers changed or counted, for what a real part cannot show here (a full
// disk, a failing registry).
class TweakedPlatform final : public Platform {
  public:
    explicit TweakedPlatform(LinuxPlatform real) : real_(std::move(real)) {}

    // Empty means that the real platform is asked.
    std::optional<std::int64_t> freeBytes;
    bool failUnregister = false;
    std::atomic<int> removeLaterCalls{0};
    // Each RemoveLater call overwrites these, so they show the last call only; removeLaterCalls
    // tells how many there were.
    std::vector<std::string> laterFiles, laterDirs, laterTrees;
    std::vector<std::string> started;

    std::string DefaultDir() override { return real_.DefaultDir(); }
    Result<std::int64_t> DiskFree(const std::string& path) override {
        if (freeBytes) {
            return *freeBytes;
        }
        return real_.DiskFree(path);
    }
    bool GameRunning(const std::string& dir) override { return real_.GameRunning(dir); }
    std::optional<Registration> Installed() override { return real_.Installed(); }
    bool LauncherRunning() override { return real_.LauncherRunning(); }
    Status MakeShortcuts(const std::string& target, bool desktop, bool menu) override {
        return real_.MakeShortcuts(target, desktop, menu);
    }
    Status Register(const Registration& r) override { return real_.Register(r); }
    Status RemoveLater(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                       const std::vector<std::string>& trees) override {
        ++removeLaterCalls;
        laterFiles = files;
        laterDirs = dirs;
        laterTrees = trees;
        return real_.RemoveLater(files, dirs, trees);
    }
    void RemoveShortcuts() override { real_.RemoveShortcuts(); }
    Status Start(const std::string& exe) override {
        started.push_back(exe);
        return real_.Start(exe);
    }
    Status Unregister() override {
        // Returns before the real platform is reached, so the registration stays on disk.
        if (failUnregister) {
            return fail("доступ запрещён");
        }
        return real_.Unregister();
    }

  private:
    LinuxPlatform real_;
};

// Waits until the paths are gone, as the detached removal deletes them after a while.
inline bool goneSoon(const std::vector<std::filesystem::path>& paths) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // Every round looks at all the paths afresh, and an empty list is gone at once. The
        // deadline is checked after the look, so even a late caller gets one.
        bool all = true;
        for (const auto& p : paths) {
            std::error_code ec;
            all = all && !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
        }
        if (all) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace zarvek::setup::testing
