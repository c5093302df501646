// Construction, the document, the page's actions and the step runner. The steps themselves are in
// install_steps.cpp and uninstall_steps.cpp.

#include "setup/installer.h"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "base/file_io.h"
#include "base/names.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/defaults.h"
#include "content/installed_game.h"
#include "platform/system_words.h"

namespace zarvek::setup {

namespace {

constexpr Duration kDefaultPace = std::chrono::milliseconds(480);
constexpr std::string_view kBusy = "Уже идёт работа";
constexpr std::string_view kDamagedInstaller =
    "Файл установщика повреждён. Скачайте его заново с сайта проекта.";
constexpr std::string_view kNotInstalled =
    "Лаунчер ZARVEK PROJECT не установлен на этом компьютере — удалять нечего.";

// Replaces a zero or negative pace, so sleepRest can rely on a positive one.
Options withDefaults(Options o) {
    if (o.Pace <= Duration::zero()) {
        o.Pace = kDefaultPace;
    }
    return o;
}

}  // namespace

std::string_view stepName(Step step) {
    switch (step) {
        case Step::Welcome:
            return "welcome";
        case Step::Working:
            return "working";
        case Step::Done:
            return "done";
        case Step::Error:
            return "error";
    }
    return "error";
}

std::string_view wizardModeText(WizardMode mode) {
    return mode == WizardMode::Uninstall ? "uninstall" : "install";
}

Result<WizardMode> parseWizardMode(std::string_view name) {
    for (WizardMode mode : {WizardMode::Install, WizardMode::Uninstall}) {
        if (name == wizardModeText(mode)) {
            return mode;
        }
    }
    return fail("неизвестный режим мастера: " + text::quote(name));
}

Installer::Installer(Options options)
    : opt_(withDefaults(std::move(options))), uninstallMode_(opt_.Mode == WizardMode::Uninstall) {
    MutexLock lock(mu_);
    reg_ = opt_.Platform->Installed();
    if (uninstallMode_) {
        if (!reg_) {
            setStepLocked(Step::Error, std::string(kNotInstalled));
            return;
        }
        dir_ = reg_->Dir;
        std::string gameDir = SavedGameDir(pathFromUtf8(opt_.DataDir));
        if (!gameDir.empty()) {
            auto [files, bytes] = InstalledSize(pathFromUtf8(gameDir));
            if (files >= 1) {
                game_ = GameInfo{gameDir, files, bytes};
            }
        }
        return;
    }
    dir_ = opt_.Platform->DefaultDir();
    if (reg_) {
        upgrade_ = true;
        prev_ = reg_->Version;
        if (!reg_->Dir.empty()) {
            dir_ = reg_->Dir;  // an upgrade goes to the same folder
        }
    }
    if (opt_.Payload) {
        if (auto bytes = opt_.Payload(); bytes) {
            payload_ = std::make_shared<const std::string>(std::move(*bytes));
        } else {
            log(fmt::format("файл лаунчера не прочитан: {}", bytes.error().logText()));
            setStepLocked(Step::Error, std::string(kDamagedInstaller));
        }
    }
    dirErr_ = checkDir(dir_);
}

Installer::~Installer() {
    // Background tasks capture this and use the mutex and the fields, so they must end before any
    // member is destroyed.
    tasks_.joinAll();
}

void Installer::log(std::string_view line) const {
    if (opt_.Log) {
        opt_.Log(line);
    }
}

void Installer::setStepLocked(Step step, std::string errText) {
    step_ = step;
    errText_ = std::move(errText);
}

// Uninstalling can be repeated while a registration is known, installing while the launcher's
// bytes are in memory. Both state() and Back() ask here, so the retry button and the action agree.
bool Installer::retryPossibleLocked() const {
    return uninstallMode_ ? reg_.has_value() : payload_ != nullptr;
}

State Installer::state() {
    State s;
    {
        MutexLock lock(mu_);
        s.mode = std::string(wizardModeText(opt_.Mode));
        s.version = opt_.Version;
        s.step = std::string(stepName(step_));
        s.error = errText_;
        s.dir = dir_;
        s.dir_error = dirErr_;
        s.need = uninstallMode_ || !payload_ ? 0 : static_cast<std::int64_t>(payload_->size());
        s.upgrade = upgrade_;
        s.installed = uninstallMode_ ? (reg_ ? reg_->Version : std::string()) : prev_;
        s.opts = opts_;
        s.items = items_;
        s.percent = percent_;
        s.game = game_;
        s.removed = removed_;
        s.retry = step_ == Step::Error && retryPossibleLocked();
    }
    s.words = systemPageWords();
    if (!uninstallMode_ && s.step == stepName(Step::Welcome) && s.dir_error.empty()) {
        if (auto free = opt_.Platform->DiskFree(s.dir); free) {
            s.free = *free;
            if (*free < s.need + kSpareBytes) {
                s.dir_error = "На этом диске не хватает места";
            }
        }
    }
    return s;
}

// A folder that breaks the rules is still accepted with success: the problem is kept in dirErr_,
// shown by state(), and makes Start refuse.
Status Installer::SetDir(std::string_view path) {
    {
        MutexLock lock(mu_);
        if (uninstallMode_ || step_ != Step::Welcome) {
            return fail("Сейчас папку менять нельзя");
        }
    }
    // The folder is looked at outside the lock; the step is tested again before the result is kept.
    std::string dir = tidyDir(path);
    std::string problem = checkDir(dir);
    MutexLock lock(mu_);
    if (uninstallMode_ || step_ != Step::Welcome) {
        return fail("Сейчас папку менять нельзя");
    }
    dir_ = std::move(dir);
    dirErr_ = std::move(problem);
    return {};
}

Status Installer::PickDir() {
    std::string dir;
    {
        MutexLock lock(mu_);
        dir = dir_;
    }
    std::string start;
    if (!dir.empty()) {
        std::filesystem::path p = pathFromUtf8(dir);
        for (;;) {
            if (auto info = fileInfo(p, Links::Follow); info && info->type == FileType::Directory) {
                break;
            }
            std::filesystem::path parent = p.parent_path();
            if (parent.empty() || parent == p) {
                p.clear();
                break;
            }
            p = parent;
        }
        start = pathToUtf8(p);
    }
    if (opt_.Shell == nullptr) {
        return fail("Не удалось открыть выбор папки");
    }
    auto picked = opt_.Shell->PickDir("Куда установить лаунчер ZARVEK PROJECT", start);
    if (!picked) {
        return fail("Не удалось открыть выбор папки");
    }
    if (picked->empty()) {
        return {};
    }
    return SetDir(*picked);
}

Status Installer::SetOpt(std::string_view key, bool value) {
    MutexLock lock(mu_);
    // Only Working blocks changes, because the steps were built from opts_. On the Done screen the
    // launch choice can still change, and Finish reads it there.
    if (step_ == Step::Working) {
        return fail(std::string(kBusy));
    }
    if (key == "desktop") {
        opts_.Desktop = value;
    } else if (key == "menu") {
        opts_.Menu = value;
    } else if (key == "launch") {
        opts_.Launch = value;
    } else if (key == "data") {
        opts_.Data = value;
    } else if (key == "game") {
        opts_.Game = value && game_.has_value();
    } else {
        return fail("неизвестная настройка");
    }
    return {};
}

// The test for Welcome and the move to Working happen under one lock, so of two simultaneous calls
// only one starts the steps. From Error the page has to go through Back first.
Status Installer::Start() {
    std::vector<StepDef> steps;
    {
        MutexLock lock(mu_);
        if (step_ != Step::Welcome) {
            return fail(std::string(kBusy));
        }
        if (!uninstallMode_) {
            // A folder that was fine earlier is checked again, as the disk may have changed since.
            // A recorded problem stays until SetDir replaces it.
            if (dirErr_.empty()) {
                dirErr_ = checkDir(dir_);
            }
            if (!dirErr_.empty()) {
                return fail(dirErr_);
            }
        }
        setStepLocked(Step::Working, {});
        percent_ = 0;
        steps = uninstallMode_ ? uninstallSteps(opts_) : installSteps(opts_);
        items_.clear();
        // One item per step in the same order; run() uses a step's index to find its item.
        for (const auto& s : steps) {
            items_.push_back(Item{s.text, "wait"});
        }
    }
    tasks_.spawn([this, steps = std::move(steps)]() mutable { run(std::move(steps)); });
    return {};
}

void Installer::run(std::vector<StepDef> steps) {
    const int n = static_cast<int>(steps.size());
    for (int i = 0; i < n; ++i) {
        StepDef& s = steps[static_cast<std::size_t>(i)];
        if (s.skipped) {
            MutexLock lock(mu_);
            items_[static_cast<std::size_t>(i)].State = "skip";
            percent_ = (i + 1) * 100 / n;
            continue;
        }
        {
            MutexLock lock(mu_);
            items_[static_cast<std::size_t>(i)].State = "run";
        }
        SteadyTime started = std::chrono::steady_clock::now();
        Status outcome = s.operation();
        sleepRest(started);
        MutexLock lock(mu_);
        if (!outcome) {
            log(fmt::format("шаг «{}»: {}", s.text, outcome.error().logText()));
            items_[static_cast<std::size_t>(i)].State = "fail";
            if (!s.soft) {
                setStepLocked(Step::Error, outcome.error().text());
                return;
            }
        } else {
            items_[static_cast<std::size_t>(i)].State = "ok";
        }
        percent_ = (i + 1) * 100 / n;
    }
    MutexLock lock(mu_);
    setStepLocked(Step::Done, {});
    percent_ = 100;
}

// Stretches a step to at least Pace: with 480 ms, a step that took 100 ms waits 380 more, and a
// longer one does not wait.
void Installer::sleepRest(SteadyTime started) const {
    Duration spent = std::chrono::steady_clock::now() - started;
    if (spent < opt_.Pace) {
        std::this_thread::sleep_for(opt_.Pace - spent);
    }
}

// Asks at least once, even with a zero limit, and may pass the limit by about one poll interval.
// It sleeps, so call it without holding mu_.
bool Installer::waitLauncherClosed(Duration limit) const {
    const SteadyTime deadline = std::chrono::steady_clock::now() + limit;
    while (opt_.Platform->LauncherRunning()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(opt_.Waits.launcherPoll);
    }
    return true;
}

// Returns to the first screen with folder and options kept. It undoes nothing the steps did on
// disk; the next Start runs the whole list again.
void Installer::Back() {
    MutexLock lock(mu_);
    if (step_ != Step::Error || !retryPossibleLocked()) {
        return;
    }
    setStepLocked(Step::Welcome, {});
    items_.clear();
    percent_ = 0;
}

bool Installer::Working() {
    MutexLock lock(mu_);
    return step_ == Step::Working;
}

std::string Installer::exePathLocked() const {
    return pathToUtf8(pathFromUtf8(dir_) / kLauncherExeName);
}

void Installer::Finish() {
    bool launch = false;
    std::string exe;
    {
        MutexLock lock(mu_);
        launch = !uninstallMode_ && step_ == Step::Done && opts_.Launch;
        exe = exePathLocked();
    }
    if (launch) {
        if (auto started = opt_.Platform->Start(exe); !started) {
            log(fmt::format("лаунчер не запустился: {}", started.error().logText()));
        }
    }
    Close();
    if (opt_.Shell != nullptr) {
        opt_.Shell->Quit();
    }
}

void Installer::Close() {
    std::call_once(closeOnce_, [this] {
        std::vector<std::string> files, dirs, trees;
        {
            MutexLock lock(mu_);
            files = laterFiles_;
            dirs = laterDirs_;
            trees = laterTrees_;
        }
        if (!opt_.TempDir.empty()) {
            trees.push_back(opt_.TempDir);
        }
        if (files.empty() && dirs.empty() && trees.empty()) {
            return;
        }
        if (auto started = opt_.Platform->RemoveLater(files, dirs, trees); !started) {
            log(fmt::format("отложенное удаление не запущено: {}", started.error().logText()));
        }
    });
}

void Installer::Minimize() {
    if (opt_.Shell != nullptr) {
        opt_.Shell->Minimize();
    }
}

void Installer::FinishInBackground() {
    tasks_.spawn([this] { Finish(); });
}

// Unlike Finish, this does not look at the launch option.
void Installer::QuitInBackground() {
    tasks_.spawn([this] {
        Close();
        if (opt_.Shell != nullptr) {
            opt_.Shell->Quit();
        }
    });
}

Result<std::string> Installer::LauncherBytes(const std::string& exePath) {
    std::string bytes = ZTRY(readFile(pathFromUtf8(exePath)));
    return PatchExeDefaults(bytes, [](Defaults& d) -> Status {
        d.Setup = false;
        return {};
    });
}

}  // namespace zarvek::setup
