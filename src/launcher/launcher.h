#pragma once
// The core object of launcher mode: one per process, one mutex over all its state. Its methods live in
// files by topic: launcher.cpp (construction, loops, document fetch), refresh.cpp, jobs.cpp,
// snapshot.cpp, settings_ops.cpp, servers.cpp, game_folder.cpp, links.cpp, self_update.cpp.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "base/logger.h"
#include "content/config.h"
#include "content/engine.h"
#include "content/limiter.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "game/server_info.h"
#include "launcher/self_update.h"
#include "launcher/settings.h"
#include "launcher/shell.h"
#include "launcher/snapshot.h"
#include "launcher/tasks.h"

namespace zarvek {

struct Options {
    std::string Version;
    std::vector<std::string> ConfigURLs;
    PublicKey PubKey;
    std::filesystem::path DataDir;
    std::filesystem::path ExePath;
    class Shell* Shell = nullptr;  // may be absent
    std::filesystem::path UserFilesDir;
    std::function<Status()> Uninstall;  // may be absent: this copy is not the installed one
    std::shared_ptr<HttpClient> Client;
    Duration QueryEvery{};
    Duration RefreshEvery{};
    Duration PollEvery{};
    Duration Backoff{};
    // For tests: the clock of the notices, and the engine's stall timeout (zero: the engine's default).
    const Clock* clock = nullptr;
    Duration Stall{};
};

// The launcher's phases.
namespace phase {
inline constexpr std::string_view Boot = "boot";
inline constexpr std::string_view Unavailable = "unavailable";
inline constexpr std::string_view Install = "install";
inline constexpr std::string_view Update = "update";
inline constexpr std::string_view Checking = "checking";
inline constexpr std::string_view Downloading = "downloading";
inline constexpr std::string_view Paused = "paused";
inline constexpr std::string_view Error = "error";
inline constexpr std::string_view Ready = "ready";
inline constexpr std::string_view Running = "running";
}  // namespace phase

enum class jobKind { jobCheck = 0, jobInstall = 1, jobVerify = 2 };

struct serverState {
    ServerEntry entry;
    ServerInfo info;
    bool ok = false;
    bool checked = false;
    std::string key() const;
};

// What inspecting a folder found, as the page sees it.
struct DirInfo {
    std::string Path;
    std::int64_t Free = 0;
    std::int64_t Need = 0;
    bool Enough = false;
    bool NonASCII = false;
};
template <class V>
void jsonFields(V& v, DirInfo& d) {
    v("path", d.Path);
    v("free", d.Free);
    v("need", d.Need);
    v("enough", d.Enough);
    v("non_ascii", d.NonASCII);
}

// The number of files in a game folder's index and the sum of their sizes.
std::pair<int, std::int64_t> InstalledSize(const std::filesystem::path& gameDir);

class Launcher {
  public:
    static constexpr std::int64_t kDiskReserve = 67108864;
    static constexpr std::size_t kConfigLimit = 2097152;
    static constexpr std::size_t kManifestLimit = 67108864;
    static constexpr Duration kFetchDeadline = std::chrono::seconds(40);

    static std::unique_ptr<Launcher> New(Options options);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    void Start();
    void Stop();
    void Refresh();
    // For the page's "refresh" and "quit": the reply goes out before the work is done.
    void RefreshInBackground() {
        tasks_.spawn([this] { Refresh(); });
    }
    void QuitInBackground() {
        tasks_.spawn([this] { Quit(); });
    }
    Logger& Log() { return log_; }

    zarvek::Snapshot Snapshot();
    Status Set(std::string_view key, std::string_view value);

    Status Install(std::string_view dir);
    Status Verify();
    void Pause();
    void Resume();
    void Cancel();

    Result<DirInfo> InspectDir(std::string_view path);
    Result<DirInfo> PickDir();
    Status SetGameDir(std::string_view path);
    Status UninstallGame();

    Status OpenLink(std::string_view key);
    Status OpenNews(std::int64_t index);
    Status OpenGameDir();
    Status OpenDataDir();
    void Minimize();
    void Quit();

    Status ApplyUpdate();
    Status UninstallSelf();

    // The operations of the game side arrive later; until then they answer this.
    static Error notYet();

    // Blocks until every background task has ended (they end once Stop was called); for tests and exit.
    void waitForTasks() { tasks_.joinAll(); }

    // ---- internal to the core ----
    Result<std::string> httpGet(const std::string& url, std::size_t limit);
    bool idleLocked() const;

    struct ManifestFetch {
        std::optional<Manifest> man;
        std::string raw;
        std::string filesURL;
        std::string notice;
    };
    ManifestFetch fetchManifest(const std::string& cfgURL, const RemoteConfig& cfg);
    void evaluate(const std::string& notice);
    std::string needPhase();
    bool startJob(jobKind kind);
    void toast(std::string_view kind, std::string text);

    void syncServersLocked();
    const serverState* selectedServerLocked() const;
    void queryServers();

    void checkLauncherUpdate(const RemoteConfig& cfg, const std::string& cfgURL);
    Status doUpdate(const LauncherInfo& offer);
    Status relaunch(const std::filesystem::path& exe);
    void cleanupOldExe(const std::filesystem::path& exe);

  private:
    explicit Launcher(Options options);

    void refreshLoop();
    void refreshOnce();
    void queryLoop();
    void runJob(CancelToken token, jobKind kind, std::shared_ptr<Engine> engine, bool autoUpdate);
    void endJob(std::string_view phase, std::string text);
    void finish(jobKind kind, bool downloaded, Engine& engine);
    Result<std::string> applyDir(std::string_view path);
    Status openURL(const std::string& address);
    // A copy of the settings to save after releasing the mutex, numbered so that an older copy never
    // lands on disk after a newer one.
    struct SettingsCopy {
        Settings settings;
        std::uint64_t generation = 0;
    };
    SettingsCopy copySettingsLocked();
    void saveSettings(const SettingsCopy& copy);
    // A refresh that must see the state as it is now: runs after the one in progress if there is one.
    void refreshAfterChange();
    void forgetFolderLocked();
    std::shared_ptr<Engine> makeEngineLocked();
    bool loadSavedManifestLocked();
    void setManifestLocked(Manifest man, std::string raw, bool cached, std::string filesURL);

    class FolderChange;
    friend class FolderChange;

    Options opt_;
    Logger log_;
    settingsStore store_;
    std::shared_ptr<HttpClient> client_;
    Limiter limiter_;
    const Clock& clock_;

    mutable std::mutex mu_;
    Settings set_;
    RemoteConfig cfg_;
    std::string cfgURL_;
    bool online_ = false;
    std::string notice_;
    std::optional<Manifest> man_;
    std::string manRaw_;
    bool manCached_ = false;
    std::string filesURL_;
    std::int64_t manTotal_ = 0;  // TotalSize of man_, kept with it
    std::string phase_{phase::Boot};
    std::string errText_;
    bool fresh_ = false;
    std::int64_t needBytes_ = 0;
    int needFiles_ = 0;
    std::shared_ptr<Engine> eng_;
    std::optional<zarvek::Progress> saved_;
    bool jobActive_ = false;
    std::optional<CancelToken> jobCancel_;
    bool pauseAsk_ = false;
    std::vector<serverState> servers_;
    std::vector<Toast> toasts_;
    int toastSeq_ = 0;
    std::optional<LauncherInfo> update_;
    bool updBusy_ = false;
    std::int64_t updDone_ = 0;
    std::string instVer_;

    std::uint64_t settingsGeneration_ = 0;  // guarded by mu_
    bool folderBusy_ = false;               // a folder change or the game's removal is under way
    std::mutex saveMu_;                     // orders settings saves; taken after mu_, before the store's
    std::uint64_t savedGeneration_ = 0;     // guarded by saveMu_

    std::atomic<bool> refreshing_{false};
    std::atomic<bool> refreshAgain_{false};
    CancelToken stop_ = CancelToken::make();
    TaskGroup tasks_;
};

}  // namespace zarvek
