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
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "base/logger.h"
#include "base/tasks.h"
#include "base/thread_safety.h"
#include "content/config.h"
#include "content/engine.h"
#include "content/launcher_info.h"
#include "content/limiter.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "game/game_session.h"
#include "game/samp_cfg.h"
#include "game/server_list.h"
#include "game/shots.h"
#include "launcher/phase.h"
#include "launcher/self_update.h"
#include "launcher/settings.h"
#include "launcher/shell.h"
#include "launcher/snapshot.h"
#include "platform/registry.h"

namespace zarvek {

class File;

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
    // The arguments the new build is started with after a self-update; empty: "--after-update" alone.
    // A host program with options of its own (a port, a data folder) lists them here to come back as it was.
    std::vector<std::string> RelaunchArgs;
    // For tests: the clock of the notices, the engine's stall timeout (zero: the engine's default), and the
    // free space of a folder's volume (empty: the system's own answer).
    const Clock* clock = nullptr;
    Duration Stall{};
    std::function<Result<std::int64_t>(const std::filesystem::path&)> diskFree;
    // For tests: the server queries' time limits.
    ServerBrowser::Timing QueryTiming{};
    // For tests with a clock of their own: how often the refresh loop looks at it while it waits; zero:
    // the loop sleeps until its time has come.
    Duration ClockPoll{};
    // For tests: the store the SA-MP key goes into where the game starts without Wine (the Windows
    // build), so that a test run never changes the user's own nickname; empty: the user's registry.
    std::optional<Registry> SAMPRegistry;
};

enum class jobKind { jobCheck = 0, jobInstall = 1, jobVerify = 2 };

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

    // ---- the game side (servers.cpp, play.cpp, game_settings_ops.cpp, shots_ops.cpp) ----
    Result<zarvek::ServerDetails> ServerDetails(std::string_view key) EXCLUDES(mu_);
    Status Play() EXCLUDES(mu_);
    Result<zarvek::GameSettings> GameSettings() EXCLUDES(mu_);
    // The view after the change; a refused change leaves the file as it was (GameSettings() reads it).
    Result<zarvek::GameSettings> SetGameSetting(std::string_view name, std::string_view value) EXCLUDES(mu_);
    Result<ShotList> Shots();
    Result<std::filesystem::path> ShotFile(std::string_view name, bool full);
    Status DeleteShot(std::string_view name);
    Status OpenShot(std::string_view name);
    Status OpenShotsDir();

    // Blocks until every background task has ended (they end once Stop was called); for tests and exit.
    void waitForTasks() { tasks_.joinAll(); }

  private:
    // The tests' one way to the internals they drive directly; it is defined by the tests only.
    friend struct LauncherTestAccess;

    explicit Launcher(Options options);

    // ---- loops and the document fetch (launcher.cpp) ----
    void refreshLoop();
    // Waits until `due` by the launcher's clock; false at the stop signal.
    bool sleepUntil(SteadyTime due);
    void queryLoop();
    Result<std::string> httpGet(const std::string& url, std::size_t limit);
    bool idleLocked() const REQUIRES(mu_);
    // The one place the phase changes: checked against the table of phase.cpp and logged with `why`.
    void setPhaseLocked(Phase to, std::string_view why) REQUIRES(mu_);
    Result<std::int64_t> freeSpace(const std::filesystem::path& path) const;

    // ---- refresh cycle (refresh.cpp) ----
    struct ManifestFetch {
        std::optional<Manifest> man;
        std::string raw;
        std::string filesURL;
        std::string notice;
        bool unreachable = false;  // not received at all: worth trying again soon
    };
    // False when the website could not be reached: no configuration, or the manifest not received.
    bool refreshOnce();
    // The first configuration address that answers with a valid document, or the last error met.
    struct ConfigFetch {
        std::optional<RemoteConfig> cfg;
        std::string url;
        std::optional<Error> lastError;
    };
    ConfigFetch fetchConfig();
    // The configuration is in force; the manifest is fetched and judged when the launcher is idle.
    bool refreshOnline(const RemoteConfig& cfg, const std::string& cfgURL) EXCLUDES(mu_);
    // Puts the fetched manifest in force while idle; false when the game is ready with this very one.
    bool adoptManifest(ManifestFetch& fetched) EXCLUDES(mu_);
    void refreshOffline(const std::optional<Error>& lastError) EXCLUDES(mu_);
    // The copy of the last configuration, for a start without a connection.
    void loadCachedConfig() EXCLUDES(mu_);
    ManifestFetch fetchManifest(const std::string& cfgURL, const RemoteConfig& cfg);
    void evaluate(const std::string& notice) EXCLUDES(mu_);
    Phase needPhaseLocked() const REQUIRES(mu_);
    void setManifestLocked(Manifest man, std::string raw, bool cached, std::string filesURL) REQUIRES(mu_);
    void dropManifestLocked() REQUIRES(mu_);
    // A refresh that must see the state as it is now: runs after the one in progress if there is one.
    void refreshAfterChange();

    // ---- jobs (jobs.cpp) ----
    bool startJob(jobKind kind) EXCLUDES(mu_);
    bool jobMayStartLocked() const REQUIRES(mu_);
    void runJob(CancelToken token, jobKind kind, std::shared_ptr<Engine> engine, bool autoUpdate);
    void endJobLocked(Phase phase, std::string text, std::string_view why) REQUIRES(mu_);
    void endJob(Phase phase, std::string text, std::string_view why) EXCLUDES(mu_);
    // Ends the job in "install" or "update", whichever its folder needs.
    void endJobNeeded(std::string_view why) EXCLUDES(mu_);
    void finish(jobKind kind, bool downloaded, Engine& engine);

    // ---- notices and settings (snapshot.cpp, settings_ops.cpp) ----
    // The parts of the state document that take more than a copy.
    std::optional<zarvek::Progress> progressLocked() const REQUIRES(mu_);
    SnapGame gameStateLocked() const REQUIRES(mu_);
    std::vector<SnapServer> serverRowsLocked() const REQUIRES(mu_);
    std::optional<SnapUpdate> updateOfferLocked() const REQUIRES(mu_);
    void toast(std::string_view kind, std::string text) EXCLUDES(mu_);
    // A copy of the settings to save after releasing the mutex, numbered so that an older copy never
    // lands on disk after a newer one.
    struct SettingsCopy {
        Settings settings;
        std::uint64_t generation = 0;
    };
    SettingsCopy copySettingsLocked() REQUIRES(mu_);
    void saveSettings(const SettingsCopy& copy) EXCLUDES(mu_, saveMu_);

    // ---- servers (servers.cpp) ----
    void syncServersLocked() REQUIRES(mu_);
    const serverState* selectedServerLocked() const REQUIRES(mu_);
    void queryServers() EXCLUDES(mu_);
    // The browser's one way back: a finished query of the server with this key.
    void serverAnswered(const std::string& key, const Result<ServerInfo>& result) EXCLUDES(mu_);

    // ---- the game's start and watch (play.cpp) ----
    PlayRequest playRequestLocked() const REQUIRES(mu_);
    // The session's one way back.
    void gameEvent(const GameEvent& event) EXCLUDES(mu_);

    // ---- game folder and links (game_folder.cpp, links.cpp) ----
    Result<std::string> applyDir(std::string_view path);
    void forgetFolderLocked() REQUIRES(mu_);
    Status openURL(const std::string& address);
    class FolderChange;
    friend class FolderChange;

    // ---- self-update (self_update.cpp) ----
    void checkLauncherUpdate(const RemoteConfig& cfg, const std::string& cfgURL);
    Status doUpdate(const LauncherInfo& offer);
    // Streams the offered build into `file`, checking its size and hash, and closes the file.
    Status fetchUpdate(const std::string& address, const LauncherInfo& offer, File& file);
    // Marks the version as tried, then puts the new build in place of the running one.
    Status swapInUpdate(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                        const std::string& version);
    Status relaunch(const std::filesystem::path& exe);
    void cleanupOldExe(const std::filesystem::path& exe);

    // Set at construction, then only read.
    Options opt_;
    Logger log_;
    settingsStore store_;
    std::shared_ptr<HttpClient> client_;
    Limiter limiter_;
    const Clock& clock_;

    mutable Mutex mu_;
    Settings set_ GUARDED_BY(mu_);
    RemoteConfig cfg_ GUARDED_BY(mu_);
    std::string cfgURL_ GUARDED_BY(mu_);
    bool online_ GUARDED_BY(mu_) = false;
    std::string notice_ GUARDED_BY(mu_);
    // The manifest and its signed file are shared, never changed: a job or a check copies the pointer
    // under the mutex and reads them after releasing it.
    std::shared_ptr<const Manifest> man_ GUARDED_BY(mu_);
    std::shared_ptr<const std::string> manRaw_ GUARDED_BY(mu_);
    bool manCached_ GUARDED_BY(mu_) = false;
    std::string filesURL_ GUARDED_BY(mu_);
    std::int64_t manTotal_ GUARDED_BY(mu_) = 0;  // TotalSize of man_, kept with it
    Phase phase_ GUARDED_BY(mu_) = Phase::Boot;
    std::string errText_ GUARDED_BY(mu_);
    bool fresh_ GUARDED_BY(mu_) = false;
    std::int64_t needBytes_ GUARDED_BY(mu_) = 0;
    int needFiles_ GUARDED_BY(mu_) = 0;
    std::shared_ptr<Engine> eng_ GUARDED_BY(mu_);
    std::optional<zarvek::Progress> saved_ GUARDED_BY(mu_);
    bool jobActive_ GUARDED_BY(mu_) = false;
    std::optional<CancelToken> jobCancel_ GUARDED_BY(mu_);
    bool pauseAsk_ GUARDED_BY(mu_) = false;
    std::vector<serverState> servers_ GUARDED_BY(mu_);
    std::vector<Toast> toasts_ GUARDED_BY(mu_);
    int toastSeq_ GUARDED_BY(mu_) = 0;
    std::optional<LauncherInfo> update_ GUARDED_BY(mu_);
    bool updBusy_ GUARDED_BY(mu_) = false;
    std::int64_t updDone_ GUARDED_BY(mu_) = 0;
    std::string instVer_ GUARDED_BY(mu_);
    std::uint64_t settingsGeneration_ GUARDED_BY(mu_) = 0;
    bool folderBusy_ GUARDED_BY(mu_) = false;  // a folder change or the game's removal is under way

    bool minimized_ GUARDED_BY(mu_) = false;       // the window was minimised when the game started
    bool playStarting_ GUARDED_BY(mu_) = false;    // a Play is between its checks and its record
    bool gameStarting_ GUARDED_BY(mu_) = false;    // started, and its process not seen yet
    bool closeAfterGame_ GUARDED_BY(mu_) = false;  // "close": hidden while the game runs, quits after it

    // The game side: stateless helpers that report back through serverAnswered and gameEvent.
    ServerBrowser browser_;
    ShotStore shots_;
    std::unique_ptr<GameSession> session_;

    Mutex saveMu_;  // orders settings saves; taken without mu_, before the store's own
    std::uint64_t savedGeneration_ GUARDED_BY(saveMu_) = 0;

    std::atomic<bool> refreshing_{false};
    std::atomic<bool> refreshAgain_{false};
    std::atomic<bool> refreshFailed_{false};  // the last refresh could not reach the website
    CancelToken stop_ = CancelToken::make();
    TaskGroup tasks_;
};

}  // namespace zarvek
