#pragma once
// The state machine behind the setup window, for both directions: installing copies the launcher into a
// folder, makes shortcuts and registers it; uninstalling removes the shortcuts, optionally the game and
// the data, the registration and, after the process has ended, the launcher itself. The setup page polls
// State and sends actions; the work runs as a list of named steps on a background task.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/tasks.h"
#include "base/thread_safety.h"
#include "setup/platform.h"

namespace zarvek::setup {

// The window operations the wizard needs.
class Shell {
  public:
    virtual ~Shell() = default;
    virtual void Minimize() = 0;
    // The chosen folder, or empty text when the user cancelled.
    virtual Result<std::string> PickDir(const std::string& title, const std::string& start) = 0;
    virtual void Quit() = 0;
};

// How long the wizard waits for things; tests shorten them.
struct Waits {
    Duration launcherBeforeInstall = std::chrono::milliseconds(1500);
    Duration launcherBeforeUninstall = std::chrono::seconds(6);
    Duration launcherPoll = std::chrono::milliseconds(100);
    Duration dataRetry = std::chrono::milliseconds(250);
};

// Which way the wizard goes; its text ("install", "uninstall") is the state document's `mode`.
enum class WizardMode { Install, Uninstall };
std::string_view wizardModeText(WizardMode mode);
// The mode a text names; anything but the two texts is refused, so a typo never picks a direction.
Result<WizardMode> parseWizardMode(std::string_view name);

struct Options {
    WizardMode Mode = WizardMode::Install;
    std::string Version;
    std::string DataDir;
    std::string TempDir;
    std::string SiteURL;
    setup::Shell* Shell = nullptr;                 // may be absent
    setup::Platform* Platform = nullptr;           // required
    std::function<Result<std::string>()> Payload;  // may be absent
    Duration Pace{};                               // 0 or less: 480 ms
    std::function<void(std::string_view)> Log;     // may be absent
    setup::Waits Waits;
};

struct Opts {
    bool Desktop = true;
    bool Menu = true;
    bool Launch = true;
    bool Game = false;
    bool Data = false;
};
template <class V>
void jsonFields(V& v, Opts& o) {
    v("desktop", o.Desktop);
    v("menu", o.Menu);
    v("launch", o.Launch);
    v("game", o.Game);
    v("data", o.Data);
}

struct Item {
    std::string Text;
    std::string State;  // "wait", "run", "ok", "fail" or "skip"
};
template <class V>
void jsonFields(V& v, Item& i) {
    v("text", i.Text);
    v("state", i.State);
}

struct GameInfo {
    std::string Dir;
    int Files = 0;
    std::int64_t Size = 0;
};
template <class V>
void jsonFields(V& v, GameInfo& g) {
    v("dir", g.Dir);
    v("files", g.Files);
    v("size", g.Size);
}

// The document the page draws.
struct State {
    std::string mode;
    std::string version;
    std::string step;
    std::string error;
    std::string dir;
    std::string dir_error;
    std::int64_t free = 0;
    std::int64_t need = 0;
    bool upgrade = false;
    std::string installed;
    Opts opts;
    std::vector<Item> items;
    int percent = 0;
    std::optional<GameInfo> game;
    int removed = 0;
    bool retry = false;
    // The texts that name the system's own places, for the build's system (platform/system_words.h).
    std::map<std::string, std::string> words;
};
template <class V>
void jsonFields(V& v, State& s) {
    v("mode", s.mode);
    v("version", s.version);
    v("step", s.step);
    v("error", s.error);
    v("dir", s.dir);
    v("dir_error", s.dir_error);
    v("free", s.free);
    v("need", s.need);
    v("upgrade", s.upgrade);
    v("installed", s.installed);
    v("opts", s.opts);
    v("items", s.items);
    v("percent", s.percent);
    v("game", s.game);
    v("removed", s.removed);
    v("retry", s.retry);
    v("words", s.words);
}

// The wizard's steps.
enum class Step {
    Welcome,  // the first screen: folder and options (install) or choices (uninstall)
    Working,  // the step runner is going through the list
    Done,     // every step ended; the page offers finish
    Error,    // a step that is not soft failed, or construction found a problem
};
std::string_view stepName(Step step);

// Folder rules for the typed or picked installation folder; empty when nothing is wrong.
std::string checkDir(std::string_view path);
// The folder the user most likely meant: a non-empty foreign folder or a root gets "ZARVEK PROJECT".
std::string tidyDir(std::string_view path);

class Installer {
  public:
    static constexpr std::int64_t kSpareBytes = 8388608;  // free space asked beyond the payload

    explicit Installer(Options options);
    // Waits for the step runner and the background actions.
    ~Installer();
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    State state();
    Status SetDir(std::string_view path);
    Status PickDir();
    Status SetOpt(std::string_view key, bool value);
    Status Start();
    void Back();
    void Finish();
    void Close();
    bool Working();
    void Minimize();

    // For the setup API's finish and quit: the reply goes out before the work is done.
    void FinishInBackground();
    void QuitInBackground();

    // The running executable's bytes with its defaults block rewritten so the copy starts as the launcher.
    static Result<std::string> LauncherBytes(const std::string& exePath);

  private:
    struct StepDef {
        std::string text;
        bool skipped = false;
        std::function<Status()> operation;
        bool soft = false;
    };

    void log(std::string_view line) const;
    // The one place the wizard's step changes.
    void setStepLocked(Step step, std::string errText) REQUIRES(mu_);
    bool retryPossibleLocked() const REQUIRES(mu_);
    std::vector<StepDef> installSteps(const Opts& opts) REQUIRES(mu_);
    std::vector<StepDef> uninstallSteps(const Opts& opts) REQUIRES(mu_);
    void run(std::vector<StepDef> steps);
    void sleepRest(SteadyTime started) const;
    bool waitLauncherClosed(Duration limit) const;

    Status checkComputer();
    Status copyLauncher();
    Status makeShortcuts(const Opts& opts);
    Status registerCopy();
    Status checkClosed(const Opts& opts);
    Status removeGame();
    void cleanData(bool all);
    Status unregister();

    std::string exePathLocked() const REQUIRES(mu_);

    const Options opt_;
    const bool uninstallMode_;

    mutable Mutex mu_;
    Step step_ GUARDED_BY(mu_) = Step::Welcome;
    std::string errText_ GUARDED_BY(mu_);
    std::string dir_ GUARDED_BY(mu_);
    std::string dirErr_ GUARDED_BY(mu_);
    Opts opts_ GUARDED_BY(mu_);
    std::vector<Item> items_ GUARDED_BY(mu_);
    int percent_ GUARDED_BY(mu_) = 0;
    std::optional<Registration> reg_ GUARDED_BY(mu_);
    std::string prev_ GUARDED_BY(mu_);
    bool upgrade_ GUARDED_BY(mu_) = false;
    // The launcher to install; shared so that the copy step reads it without holding the mutex.
    std::shared_ptr<const std::string> payload_ GUARDED_BY(mu_);
    std::optional<GameInfo> game_ GUARDED_BY(mu_);
    int removed_ GUARDED_BY(mu_) = 0;
    std::vector<std::string> laterFiles_ GUARDED_BY(mu_);
    std::vector<std::string> laterDirs_ GUARDED_BY(mu_);
    std::vector<std::string> laterTrees_ GUARDED_BY(mu_);
    std::once_flag closeOnce_;

    TaskGroup tasks_;
};

// Places data as exe so that a failure never leaves the folder without a working launcher: the new file
// is written beside it, the old one moved aside, and moved back when the new one cannot take its place.
Status placeExe(const std::string& exe, std::string_view data);

}  // namespace zarvek::setup
