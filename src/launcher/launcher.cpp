#include "launcher/launcher.h"

#include <algorithm>
#include <array>
#include <cassert>

#include <fmt/format.h>

#include "platform/disk.h"

namespace zarvek {

namespace {

constexpr Duration kDefaultQueryEvery = std::chrono::seconds(12);
constexpr Duration kDefaultRefreshEvery = std::chrono::seconds(300);
constexpr Duration kDefaultPollEvery = std::chrono::seconds(2);
// After a refresh that could not reach the website the loop tries again sooner, each wait longer than the
// last, and then falls back to its period: a connection that comes back is noticed within seconds without
// knocking on a site that is down for longer.
constexpr std::array<Duration, 4> kRetryWaits = {std::chrono::seconds(5), std::chrono::seconds(15),
                                                 std::chrono::seconds(30), std::chrono::seconds(60)};

RemoteConfig defaultConfig() {
    RemoteConfig cfg;
    cfg.Project = "ZARVEK PROJECT";
    cfg.Slogan = std::string(kDefaultSlogan);
    cfg.Manifest = "manifest.json";
    cfg.Launcher = "launcher.json";
    return cfg;
}

// Runs `pass` on every tick of a timer of `period` until `stop`: a pass that outlasts the period is
// followed at once by one more, never by a queue of them.
void everyTick(const CancelToken& stop, Duration period, const std::function<void()>& pass) {
    SteadyTime next = std::chrono::steady_clock::now() + period;
    for (;;) {
        Duration wait = next - std::chrono::steady_clock::now();
        // The token is tested after the sleep as well, so a zero wait does not start another pass
        // once stop is cancelled.
        if (!stop.sleepFor(wait > Duration::zero() ? wait : Duration::zero()) || stop.cancelled()) {
            return;
        }
        pass();
        next += period;
        SteadyTime now = std::chrono::steady_clock::now();
        // Missed ticks are dropped here. With a 12 s period, a pass from 12 to 42 s leaves next at
        // 24, so it moves to 42 and one pass follows without a wait; a pass from 12 to 17 s keeps
        // 24 and waits 7 s.
        if (next <= now) {
            next = now;
        }
    }
}

}  // namespace

Launcher::Launcher(Options options)
    : opt_(std::move(options)),
      log_(opt_.DataDir),
      store_(opt_.DataDir / "settings.json"),
      client_(opt_.Client),
      clock_(opt_.clock != nullptr ? *opt_.clock : systemClock()),
      cfg_(defaultConfig()),
      browser_(opt_.QueryTiming),
      shots_(opt_.UserFilesDir, opt_.DataDir, clock_) {
    session_ = std::make_unique<GameSession>(
        log_, clock_, opt_.PollEvery, stop_,
        GameSession::Hooks{[this](const GameEvent& event) { gameEvent(event); },
                           [this](std::function<void()> work) { tasks_.spawn(std::move(work)); }});
    if (opt_.SAMPRegistry) {
        session_->setRegistry(*opt_.SAMPRegistry);
    }
    // Lines logged under the lock (the phase changes) reach the file once it is let go, so that nobody
    // waiting for the lock waits for the disk.
    mu_.runAfterUnlock([](void* self) { static_cast<Launcher*>(self)->log_.writeQueued(); }, this);
}

std::unique_ptr<Launcher> Launcher::New(Options options) {
    if (!options.Client) {
        options.Client = std::make_shared<HttpClient>();
    }
    if (options.QueryEvery <= Duration::zero()) {
        options.QueryEvery = kDefaultQueryEvery;
    }
    if (options.RefreshEvery <= Duration::zero()) {
        options.RefreshEvery = kDefaultRefreshEvery;
    }
    if (options.PollEvery <= Duration::zero()) {
        options.PollEvery = kDefaultPollEvery;
    }
    if (!options.DataDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.DataDir, ec);
    }
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<Launcher> l(new Launcher(std::move(options)));
    auto [loaded, existed] = l->store_.read();
    if (!existed) {
        // A first run has nothing new to present.
        loaded.SeenVersion = l->opt_.Version;
    }
    // The rate is taken before loaded is moved into set_.
    l->limiter_.SetRate(loaded.speedLimitBytesPerSecond());
    {
        MutexLock lock(l->mu_);
        l->set_ = std::move(loaded);
    }
    l->log_.Printf("запуск лаунчера {}", l->opt_.Version);
    return l;
}

// The tasks capture this, so they must end before the members are destroyed; joining without Stop
// first would wait forever on the loops.
Launcher::~Launcher() {
    Stop();
    tasks_.joinAll();
}

void Launcher::Start() {
    cleanupOldExe(opt_.ExePath);
    tasks_.spawn([this] { shots_.cleanThumbs(); });
    tasks_.spawn([this] { refreshLoop(); });
    tasks_.spawn([this] { queryLoop(); });
}

bool Launcher::sleepUntil(SteadyTime due) {
    for (;;) {
        if (stop_.cancelled()) {
            return false;
        }
        SteadyTime now = clock_.steadyNow();
        if (now >= due) {
            return true;
        }
        Duration wait = due - now;
        if (opt_.ClockPoll > Duration::zero()) {
            wait = std::min(wait, opt_.ClockPoll);
        }
        if (!stop_.sleepFor(wait)) {
            return false;
        }
    }
}

void Launcher::refreshLoop() {
    Refresh();
    SteadyTime tick = clock_.steadyNow();  // the time of the last tick of the period
    std::size_t retries = 0;               // short waits taken since the refreshes began to fail
    for (;;) {
        SteadyTime due;
        if (!refreshFailed_) {
            retries = 0;
        }
        if (refreshFailed_ && retries < kRetryWaits.size()) {
            Duration wait = std::min(kRetryWaits[retries++], opt_.RefreshEvery);
            // The wait is counted from before the line is written, so the line never announces a wait that
            // has not begun (a slow log write would push the attempt back by its own time).
            due = clock_.steadyNow() + wait;
            log_.Printf("следующая попытка связаться с сайтом через {} с",
                        std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        } else {
            due = tick + opt_.RefreshEvery;
        }
        if (!sleepUntil(due)) {
            return;
        }
        tick = due;
        bool idle = false;
        {
            MutexLock lock(mu_);
            idle = idleLocked();
        }
        if (idle) {
            Refresh();
        }
        // A pass that outlasts the period is followed at once by one more, never by a queue of them.
        if (SteadyTime now = clock_.steadyNow(); tick + opt_.RefreshEvery <= now) {
            tick = now - opt_.RefreshEvery;
        }
    }
}

void Launcher::queryLoop() {
    queryServers();
    everyTick(stop_, opt_.QueryEvery, [this] { queryServers(); });
}

void Launcher::Stop() {
    if (!stop_.cancelled()) {
        stop_.cancel();
    }
    MutexLock lock(mu_);
    if (jobActive_ && jobCancel_) {
        // Set before the cancel and under mu_, so code that notices the cancelled job and then
        // takes the mutex finds the pause request. Stop only signals and does not wait for the
        // job.
        pauseAsk_ = true;
        jobCancel_->cancel();
    }
}

bool Launcher::idleLocked() const {
    return !jobActive_ && !folderBusy_ && !busyPhase(phase_);
}

void Launcher::setPhaseLocked(Phase to, std::string_view why) {
    const Phase from = phase_;
    if (from == to) {
        return;
    }
    if (!phaseChangeAllowed(from, to)) {
        // A change the table does not know is a fault of the code; tests built with assertions stop here,
        // so this line is written at once.
        log_.Printf("недопустимая смена фазы {} → {}: {}", phaseWords(from), phaseWords(to), why);
        assert(false && "phase change missing from the table");
    } else {
        log_.PrintfLater("фаза {} → {}: {}", phaseWords(from), phaseWords(to), why);
    }
    phase_ = to;
}

Result<std::int64_t> Launcher::freeSpace(const std::filesystem::path& path) const {
    return opt_.diskFree ? opt_.diskFree(path) : diskFree(path);
}

Result<std::string> Launcher::httpGet(const std::string& url, std::size_t limit) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "ZarvekLauncher/" + opt_.Version}, {"Cache-Control", "no-cache"}};
    // The whole exchange, body included, is bounded; the stop signal ends it too.
    request.cancel = stop_.withTimeout(kFetchDeadline);
    return client_->get(request, limit);
}

}  // namespace zarvek
