#pragma once
// A wizard over the real Linux platform, with every place (desktop, menu, registry, default folder, data
// folder, lock) inside one temporary home, and every wait shortened.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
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

inline constexpr std::string_view kLauncherLock = "zarvek-test-launcher";

// Records what the wizard asks of the window.
class RecordingShell final : public Shell {
  public:
    void Minimize() override { ++minimized; }
    Result<std::string> PickDir(const std::string& title, const std::string& start) override {
        std::lock_guard lock(mu);
        askedTitle = title;
        askedStart = start;
        if (pickFails) {
            return fail("нет окна");
        }
        return answer;
    }
    void Quit() override { ++quits; }

    std::mutex mu;
    std::string answer;
    bool pickFails = false;
    std::string askedTitle, askedStart;
    std::atomic<int> minimized{0};
    std::atomic<int> quits{0};
};

struct Home {
    TempDir root;
    std::filesystem::path home = root / "home";

    Home() {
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
    std::filesystem::path installedExe() const { return places().defaultDir / "ZarvekLauncher"; }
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
        auto file = namedLockFile(kLauncherLock);
        std::filesystem::create_directories(file.parent_path());
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            throw std::runtime_error("lock not taken");
        }
    }
    ~LauncherLockHolder() { release(); }
    void release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Wizard {
    Wizard(const Home& home, LinuxPlatform& platform, std::string mode, std::string payload,
           std::filesystem::path tempDir = {}) {
        Options o;
        o.Mode = std::move(mode);
        o.Version = "1.2";
        o.DataDir = home.dataDir().string();
        o.TempDir = tempDir.string();
        o.SiteURL = "https://zarvek.example/";
        o.Shell = &shell;
        o.Platform = &platform;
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
        o.Waits.launcherPoll = std::chrono::milliseconds(1);
        o.Waits.dataRetry = std::chrono::milliseconds(1);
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
    std::unique_ptr<Installer> in;
};

// Waits until the paths are gone, as the detached removal deletes them after a while.
inline bool goneSoon(const std::vector<std::filesystem::path>& paths) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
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
