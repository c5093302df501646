// The download: each distinct content once, smallest first, on several workers; resumable partial files
// named by hash; SHA-256 computed while the bytes stream in; retries with growing waits; a stall watchdog;
// the shared speed limit; a smoothed speed meter.

#include <algorithm>
#include <memory>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/folder.h"
#include "base/http.h"
#include "base/logger.h"
#include "base/text.h"
#include "base/thread_safety.h"
#include "content/engine.h"
#include "content/engine_delta.h"
#include "content/hash_buffer.h"
#include "content/limiter.h"
#include "content/partial_download.h"

namespace zarvek {

namespace {

// A Stall or Backoff of zero or less selects these defaults, so a caller that leaves both unset
// still gets a stall limit and growing waits.
constexpr Duration kDefaultStall = std::chrono::seconds(45);
constexpr std::int64_t kWritebackChunk = 8 << 20;
constexpr Duration kDefaultBackoff = std::chrono::seconds(1);
// Counts failures in a row that added no bytes: the sixth ends the download of that content, so
// fetch sleeps at most five times in such a row.
constexpr int kMaxAttemptsWithoutProgress = 6;

// Carries no Fatal kind, so fetch treats it as a reason to try again.
Error noAnswer() {
    return Error("нет ответа от сервера");
}

// Marked Fatal because another request cannot cure a failed local write; fetch returns at once
// instead of waiting and retrying.
Error writeFailed(const Error& reason) {
    return fatalError(
        Error::wrapf(reason, "не удалось записать файл (возможно, закончилось место на диске): {}"));
}

// A missing partial file counts as 0 bytes, so a first attempt that leaves any data behind
// registers as growth in fetch.
std::int64_t fileSizeOrZero(const std::filesystem::path& path) {
    auto info = fileInfo(path, Links::Follow);
    return info ? info->size : 0;
}

// A files address that FileURL can extend: absolute http or https.
bool usableFilesURL(std::string_view url) {
    std::string lower = text::toLowerAscii(url.substr(0, 8));
    return (text::startsWith(lower, "http://") && url.size() > 7) ||
           (text::startsWith(lower, "https://") && url.size() > 8);
}

// Feeds the first `size` bytes of the partial file into the hash, checking for cancellation before every
// read.
Status hashPrefix(const CancelToken& cancel, File& file, std::int64_t size, Sha256& sha,
                  const std::filesystem::path& path) {
    HashBuffer buffer;
    std::int64_t offset = 0;
    while (offset < size) {
        ZTRY(cancel.check());
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(HashBuffer::kSize, size - offset));
        // A file shorter than it was a moment ago reads as an input/output error.
        if (auto read = file.readExactlyAt(buffer.data(), want, offset); !read) {
            return fail(fileError("не удалось прочитать файл", path, read.error()));
        }
        sha.update(buffer.data(), want);
        offset += static_cast<std::int64_t>(want);
    }
    return {};
}

// The sources of a build with mirrors, shared by the workers of one download: which are dropped (they
// served another file than the manifest names), which failed lately and wait before they are chosen
// again, how many attempts run on each, and how fast each delivered.
class SourcePool {
  public:
    explicit SourcePool(std::vector<std::string> bases) : bases_(std::move(bases)), sources_(bases_.size()) {}

    std::size_t size() const { return bases_.size(); }
    const std::string& base(int s) const { return bases_[index(s)]; }

    struct Choice {
        int source = -1;  // none: every source is dropped or given up for this file
        Duration wait = Duration::zero();
    };

    // The source of a file's next attempt. Among the sources neither dropped nor given up for the file
    // (`spent`), one that is ready now is taken, another than the one that just failed when there is one;
    // of those, the one where a new transfer is expected to end first: its running attempts plus this
    // one, over its measured speed (an unmeasured source counts as fast as the fastest, so each is tried).
    // When none is ready, the one ready soonest, with the wait. The chosen source counts the attempt as
    // running from the choice on, so that the next worker's choice already sees it; `end` closes it.
    Choice reserve(const std::vector<bool>& spent, int previous, SteadyTime now) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        Choice c = chooseLocked(spent, previous, now);
        if (c.source >= 0) {
            ++sources_[index(c.source)].active;
        }
        return c;
    }

    // An attempt ended after `bytes` arrived in `took`; its speed is blended into the source's.
    void end(int s, std::int64_t bytes, Duration took) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        Source& src = sources_[index(s)];
        --src.active;
        double seconds = std::chrono::duration<double>(took).count();
        if (bytes > 0 && seconds > 0) {
            double sample = static_cast<double>(bytes) / seconds;
            src.speed = src.speed > 0 ? 0.25 * sample + 0.75 * src.speed : sample;
        }
    }
    void succeeded(int s) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        sources_[index(s)].streak = 0;
        sources_[index(s)].retryAt = {};
    }
    // The source is chosen again only after `base` times 2 to the power of its failures in a row (an
    // attempt that made progress starts the count again), at most `most`.
    void failed(int s, bool progressed, Duration base, Duration most, SteadyTime now) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        Source& src = sources_[index(s)];
        src.streak = progressed ? 0 : std::min(src.streak + 1, 30);
        src.retryAt = now + std::min(base * (std::int64_t{1} << src.streak), most);
    }
    // Drops the source for the rest of the download; false (and kept) when it is the last one left.
    bool drop(int s) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        int left = 0;
        for (const Source& src : sources_) {
            left += src.dropped ? 0 : 1;
        }
        if (left <= 1) {
            return false;
        }
        sources_[index(s)].dropped = true;
        return true;
    }

  private:
    struct Source {
        bool dropped = false;
        int streak = 0;
        SteadyTime retryAt{};
        int active = 0;
        double speed = 0;  // bytes a second, smoothed; 0 until measured
    };
    static std::size_t index(int s) { return static_cast<std::size_t>(s); }

    Choice chooseLocked(const std::vector<bool>& spent, int previous, SteadyTime now) const REQUIRES(mu_) {
        double fastest = 1;
        for (const Source& s : sources_) {
            fastest = std::max(fastest, s.speed);
        }
        // A lambda is a function of its own to the lock analysis, so the sources are passed in.
        auto candidate = [&spent](const Source& s, std::size_t i) { return !s.dropped && !spent[i]; };
        bool otherReady = false;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            otherReady = otherReady || (candidate(sources_[i], i) && static_cast<int>(i) != previous &&
                                        sources_[i].retryAt <= now);
        }
        Choice best;
        double bestScore = 0;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            const Source& s = sources_[i];
            if (!candidate(s, i) || s.retryAt > now || (otherReady && static_cast<int>(i) == previous)) {
                continue;
            }
            double score = (s.active + 1) / (s.speed > 0 ? s.speed : fastest);
            if (best.source < 0 || score < bestScore) {
                best.source = static_cast<int>(i);
                bestScore = score;
            }
        }
        if (best.source >= 0) {
            return best;
        }
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (candidate(sources_[i], i) &&
                (best.source < 0 || sources_[i].retryAt < sources_[index(best.source)].retryAt)) {
                best.source = static_cast<int>(i);
            }
        }
        if (best.source >= 0) {
            best.wait = sources_[index(best.source)].retryAt - now;
        }
        return best;
    }

    const std::vector<std::string> bases_;  // fixed from the start, read without the lock
    Mutex mu_;
    std::vector<Source> sources_ GUARDED_BY(mu_);
};

bool endsWithFolded(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && text::toLowerAscii(s.substr(s.size() - suffix.size())) == suffix;
}

// The whole size a 206 answer names after the "/" of its Content-Range; nothing when it names none.
std::optional<std::int64_t> rangeTotal(std::string_view contentRange) {
    std::size_t slash = contentRange.rfind('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view total = text::trim(contentRange.substr(slash + 1));
    if (total.empty() || total.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return text::parseIntSaturating(total);
}

}  // namespace

// What one attempt learnt about its source. Only a download from several sources asks for it.
struct Engine::AttemptReport {
    bool sourceAnswered = false;  // the failure is the source's answer (its status or what it announced)
    bool wrongFile = false;       // the source announced another file than the manifest names
};

// One watchdog per download: every worker's attempt owns a slot whose time of last data the watchdog
// compares with the stall period, cancelling the attempt's request token when it is exceeded.
class Engine::Watchdog {
  public:
    Watchdog(int slots, Duration stall)
        : last_(new std::atomic<std::int64_t>[static_cast<std::size_t>(slots)]),
          slots_(static_cast<std::size_t>(slots)),
          slotCount_(static_cast<std::size_t>(slots)),
          stall_(stall),
          tick_(std::clamp<Duration>(stall / 10, std::chrono::milliseconds(1), std::chrono::seconds(1))),
          thread_([this] { run(); }) {}
    ~Watchdog() {
        stop();
        thread_.join();
    }

    void arm(int slot, const CancelToken& token) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        s.token = token;
        s.active = true;
        touch(slot);
    }
    void touch(int slot) {
        last_[static_cast<std::size_t>(slot)].store(nowNanos(), std::memory_order_relaxed);
    }
    void disarm(int slot) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        s.active = false;
        s.token = CancelToken::none();
    }

  private:
    struct Slot {
        bool active = false;
        CancelToken token = CancelToken::none();
    };

    static std::int64_t nowNanos() {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Outside the destructor, which the lock analysis does not look into.
    void stop() EXCLUDES(mu_) {
        {
            MutexLock lock(mu_);
            stop_ = true;
        }
        cv_.notifyAll();
    }
    void run() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        while (!stop_) {
            cv_.waitFor(lock, tick_);
            std::int64_t now = nowNanos();
            for (std::size_t i = 0; i < slotCount_; ++i) {
                Slot& s = slots_[i];
                if (s.active && now - last_[i].load(std::memory_order_relaxed) >= stall_.count()) {
                    s.active = false;
                    s.token.cancel();
                }
            }
        }
    }
    // The time of every slot's last data, touched per block without the lock.
    std::unique_ptr<std::atomic<std::int64_t>[]> last_;
    Mutex mu_;
    std::vector<Slot> slots_ GUARDED_BY(mu_);
    std::size_t slotCount_;
    Duration stall_;
    Duration tick_;
    CondVar cv_;
    bool stop_ GUARDED_BY(mu_) = false;
    std::thread thread_;
};

// One download: the tasks, their sources, the workers that take them in turn, the speed meter, the saves
// of the index along the way, and the first error.
struct Engine::DownloadRun {
    struct SourceTally;
    struct Transfer;

    DownloadRun(Engine& engine, const CancelToken& caller)
        : engine(engine), caller(caller), token(caller.child()), lastSave(std::chrono::steady_clock::now()) {}

    Status run(const std::vector<MFile>& files);

    // Each distinct content once, smallest first, and the progress started over for them.
    void plan(const std::vector<MFile>& files);
    void chooseSources();
    // Samples the byte counter every meter period until `stop`.
    void meter(const CancelToken& stop);
    // One worker: takes the next task until none is left or the download is stopped.
    void work(int slot);
    void recordError(const Error& e) EXCLUDES(errorMu);
    // Saves the index when enough time has passed since the last save, weighed against what it cost.
    void saveIfDue() EXCLUDES(saveMu);
    // The caller's reason, else the first error, else success.
    Status outcome() EXCLUDES(errorMu);

    // One task from the one files address, with retries.
    Status fetch(task& t, int worker);
    // One task when the build has mirrors: each failed attempt moves the file to the next source.
    Status fetchAcross(task& t, int worker);
    // After a failed attempt from a source of a build with mirrors: nothing to try the next source, or
    // how the file ends.
    std::optional<Status> afterFailure(task& t, SourceTally& tally, int source, const Error& err,
                                       const AttemptReport& report, bool progressed, SteadyTime now);
    // One attempt at the content from the files under `base`.
    Status fetchOnce(task& t, int worker, const std::string& base, AttemptReport* report = nullptr);
    // Fills the partial file from an old copy at one of the task's paths and ranged fetches of the rest,
    // when the content has a map and such a copy is there (`used` tells). An error means the plain
    // download goes on from what the partial file holds.
    Status fetchDelta(task& t, int worker, PartialFileSink& sink, const std::string& base, bool& used);
    // Requests what the partial file lacks and streams it in.
    Status fetchRest(task& t, int worker, PartialFileSink& sink, const std::string& base,
                     AttemptReport* report);

    Engine& engine;
    const CancelToken& caller;
    CancelToken token;  // the download's own, derived from the caller's
    std::vector<task> tasks;
    std::atomic<std::size_t> next{0};
    std::string base;                   // the one files address, when the build has no usable mirror
    std::optional<SourcePool> sources;  // the files address and the mirrors, when it has
    std::optional<Watchdog> watchdog;
    std::atomic<int> finished{0};
    Mutex errorMu;
    std::optional<Error> firstError GUARDED_BY(errorMu);
    Mutex saveMu;
    SteadyTime lastSave GUARDED_BY(saveMu);  // when the last save during the download ended
    Duration lastSaveCost GUARDED_BY(saveMu) = Duration::zero();
};

std::int64_t Engine::PartBytes(const std::vector<MFile>& files) const {
    std::unordered_map<std::string_view, bool> seen;
    std::int64_t sum = 0;
    for (const MFile& f : files) {
        // Files with equal content share one partial file, so its bytes are added once.
        if (!seen.emplace(f.Hash, true).second) {
            continue;
        }
        auto info = fileInfo(partialPath(f.Hash), Links::Follow);
        // A partial file larger than its content is left out because PartialFileSink::open empties
        // it and starts again.
        if (info && info->type == FileType::Regular && info->size <= f.Size) {
            sum += info->size;
        }
    }
    return sum;
}

Status Engine::Download(const CancelToken& cancel, const std::vector<MFile>& files) {
    ensureIndexLoaded();
    if (auto made = createFoldersBelow(Dir, tmpDir(Dir)); !made) {
        return fail(Error::wrapf(made.error(), "нет доступа к папке игры: {}"));
    }
    DownloadRun run(*this, cancel);
    return run.run(files);
}

Status Engine::DownloadRun::run(const std::vector<MFile>& files) {
    plan(files);
    chooseSources();
    const int workers = static_cast<int>(
        std::min<std::size_t>(std::max(1, engine.Threads), std::max<std::size_t>(1, tasks.size())));
    watchdog.emplace(workers, engine.Stall > Duration::zero() ? engine.Stall : kDefaultStall);

    CancelToken meterStop = CancelToken::make();
    std::thread meterThread([this, &meterStop] { meter(meterStop); });
    {
        std::vector<std::jthread> pool;
        for (int i = 0; i < workers; ++i) {
            pool.emplace_back([this, i] { work(i); });
        }
    }
    engine.saveIndexQuietly();
    meterStop.cancel();
    meterThread.join();
    token.cancel();
    {
        MutexLock lock(engine.mu_);
        engine.prog_.clearRetry();
        engine.retrying_ = false;
    }
    return outcome();
}

void Engine::DownloadRun::plan(const std::vector<MFile>& files) {
    std::unordered_map<std::string, std::size_t> byHash;
    std::int64_t bytesTotal = 0;
    for (const MFile& f : files) {
        auto [it, created] = byHash.emplace(f.Hash, tasks.size());
        if (created) {
            tasks.push_back(task{f.Hash, f.Size, {}, f.Map.str(), 0});
        }
        tasks[it->second].targets.push_back(f.Path);
        bytesTotal += f.Size;
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const task& a, const task& b) { return a.size < b.size; });
    {
        MutexLock lock(engine.mu_);
        engine.prog_ = {};
        engine.prog_.Stage = "download";
        engine.prog_.BytesTotal = bytesTotal;
        engine.prog_.FilesTotal = static_cast<int>(files.size());
        engine.prog_.ETA = -1;
    }
    engine.netBytes_ = 0;
    engine.retrying_ = false;
    engine.retriesSpent_ = false;
}

void Engine::DownloadRun::chooseSources() {
    std::vector<std::string> bases = engine.sourceBases();
    if (bases.size() > 1) {
        sources.emplace(std::move(bases));
    } else {
        // No mirror, or none that adds a source: the files address alone, as it is.
        base = bases.empty() ? engine.FilesURL : bases.front();
    }
}

void Engine::DownloadRun::meter(const CancelToken& stop) {
    SpeedMeter speed(engine.netBytes_.load(), engine.clock->steadyNow());
    while (stop.sleepFor(engine.MeterPeriod)) {
        const std::int64_t bytes = engine.netBytes_.load();
        const SteadyTime now = engine.clock->steadyNow();
        double s = speed.tick(bytes, now);
        MutexLock lock(engine.mu_);
        zarvek::Progress& prog = engine.prog_;
        if (prog.Retry != 0) {
            // No data comes: the speed is 0, not an average fading out, and the time left unknown.
            // The average starts again once the connection is back.
            speed = SpeedMeter(bytes, now);
            prog.Speed = 0;
            prog.ETA = -1;
            continue;
        }
        prog.Speed = static_cast<std::int64_t>(s);
        std::int64_t remaining = prog.BytesTotal - prog.BytesDone;
        prog.ETA = s > 1024 && remaining > 0 ? static_cast<int>(static_cast<double>(remaining) / s) + 1 : -1;
    }
}

void Engine::DownloadRun::work(int slot) {
    for (;;) {
        // Once the download token is cancelled, no further task is handed out.
        if (token.cancelled()) {
            return;
        }
        std::size_t i = next.fetch_add(1);
        if (i >= tasks.size()) {
            return;
        }
        Status r = sources ? fetchAcross(tasks[i], slot) : fetch(tasks[i], slot);
        if (!r) {
            recordError(r.error());
            token.cancel();
            continue;
        }
        if (++finished % kSaveEveryTasks == 0) {
            saveIfDue();
        }
    }
}

void Engine::DownloadRun::recordError(const Error& e) {
    MutexLock lock(errorMu);
    if (!firstError) {
        firstError = e;
    }
}

void Engine::DownloadRun::saveIfDue() {
    bool due = engine.SaveInterval <= Duration::zero();
    if (!due) {
        // A large index takes long to write: never spend more than a tenth of the time on it.
        MutexLock lock(saveMu);
        auto now = std::chrono::steady_clock::now();
        if (now - lastSave >= std::max(engine.SaveInterval, 10 * lastSaveCost)) {
            lastSave = now;
            due = true;
        }
    }
    if (!due) {
        return;
    }
    auto start = std::chrono::steady_clock::now();
    engine.saveIndexQuietly();
    MutexLock lock(saveMu);
    lastSaveCost = std::chrono::steady_clock::now() - start;
    lastSave = std::chrono::steady_clock::now();
}

Status Engine::DownloadRun::outcome() {
    MutexLock lock(errorMu);
    if (firstError) {
        // A pause or cancel shows up in the workers as their own errors; the caller's reason wins then.
        if (auto e = caller.error()) {
            return fail(*e);
        }
        return fail(*firstError);
    }
    if (auto e = caller.error()) {
        return fail(*e);
    }
    return {};
}

Status Engine::DownloadRun::fetch(task& t, int worker) {
    const std::string& path = t.targets.front();
    {
        MutexLock lock(engine.mu_);
        engine.prog_.Current = path;
    }
    const std::filesystem::path partial = engine.partialPath(t.hash);
    if (t.size == 0) {
        return engine.placeEmpty(t);
    }
    int attempts = 0;
    bool mismatchedOnce = false;
    for (;;) {
        std::int64_t before = fileSizeOrZero(partial);
        Status attempt = fetchOnce(t, worker, base);
        if (attempt) {
            return engine.place(partial, t);
        }
        if (auto e = token.error()) {
            return fail(*e);
        }
        const Error& err = attempt.error();
        if (err.hasKind(ErrorKind::Fatal)) {
            return fail(Error::wrapf(err, "{}: {}", path));
        }
        if (err.is(errHashMismatch)) {
            if (mismatchedOnce) {
                return fail(fmt::format(
                    "файл {} на сервере не совпадает с манифестом — сообщите администрации проекта", path));
            }
            mismatchedOnce = true;
        } else {
            // An attempt that added bytes is progress: a slow but working connection never gives up.
            if (fileSizeOrZero(partial) > before) {
                attempts = 0;
            } else {
                ++attempts;
            }
            if (attempts >= kMaxAttemptsWithoutProgress) {
                engine.retriesSpent_ = true;
                return fail(Error::wrapf(err, "не удалось скачать {}: {}", path));
            }
        }
        if (engine.Log != nullptr) {
            engine.Log->Printf("повтор загрузки {}: {}", path, err.logText());
        }
        Duration first = engine.Backoff > Duration::zero() ? engine.Backoff : kDefaultBackoff;
        Duration wait = std::min(first * (std::int64_t{1} << attempts), engine.MaxBackoff);
        engine.noteRetryWait(attempts, wait);
        ZTRY(token.sleepFor(wait));
    }
}

void Engine::noteRetryWait(int retry, Duration wait) {
    const auto now = std::chrono::steady_clock::now();
    MutexLock lock(mu_);
    if (prog_.Retry == 0) {
        prog_.retrySince = now;
    }
    // A retry after an attempt that made progress starts the count again: it is the first.
    prog_.Retry = std::max(1, retry);
    prog_.Retries = kMaxAttemptsWithoutProgress - 1;
    prog_.retryAt = now + wait;
    prog_.Speed = 0;
    prog_.ETA = -1;
    retrying_ = true;
}

void Engine::noteData() {
    if (!retrying_.load(std::memory_order_relaxed)) {
        return;
    }
    MutexLock lock(mu_);
    prog_.clearRetry();
    retrying_ = false;
}

Status Engine::placeEmpty(task& t) {
    const std::filesystem::path partial = partialPath(t.hash);
    auto file = createBelow(Dir, partial, 0644);
    if (!file) {
        return fail(Error::wrapf(file.error(), "не удалось записать файл: {}"));
    }
    if (auto closed = file->close(); !closed) {
        return fail(Error::wrapf(closed.error(), "не удалось записать файл: {}"));
    }
    return place(partial, t);
}

std::vector<std::string> Engine::sourceBases() const {
    std::vector<std::string> bases;
    auto add = [&](std::string base) {
        if (!base.ends_with('/')) {
            base.push_back('/');  // as FileURL joins it, so that one address is not counted twice
        }
        if (std::find(bases.begin(), bases.end(), base) == bases.end()) {
            bases.push_back(std::move(base));
        }
    };
    if (usableFilesURL(FilesURL)) {
        add(FilesURL);
    }
    for (const std::string& mirror : Man.Mirrors) {
        // A mirror is absolute, so resolving it against the files address is the address itself in its
        // clean form; one that is not was refused by the manifest's validation already.
        if (auto resolved = ResolveURL(FilesURL, mirror); resolved && usableFilesURL(*resolved)) {
            add(std::move(*resolved));
        } else {
            logLine(fmt::format("зеркало {} пропущено: неверный адрес", text::quote(mirror)));
        }
    }
    return bases;
}

namespace {

// A file whose every source failed ends with the text a single server's last failure would give.
Error gaveUp(const std::string& path, const Error& last) {
    if (last.is(errHashMismatch)) {
        return Error(fmt::format(
            "файл {} на сервере не совпадает с манифестом — сообщите администрации проекта", path));
    }
    if (last.hasKind(ErrorKind::Fatal)) {
        return Error::wrapf(last, "{}: {}", path);
    }
    return Error::wrapf(last, "не удалось скачать {}: {}", path);
}

}  // namespace

// The single server's rules for one file, kept per source: attempts in a row without progress, and
// whether the file is given up on that source (six such attempts, or the source says it has no such file).
// Who wrote the bytes the partial file holds: a wrong content is blamed on a source only when that source
// alone wrote it. Bytes from an earlier run have no known source.
struct Engine::DownloadRun::SourceTally {
    explicit SourceTally(std::size_t sources)
        : attempts(sources, 0), spent(sources, false), wrote(sources, false), mismatches(sources, 0) {}

    // Whether a source other than `source`, or an earlier run, wrote part of what the file holds.
    bool othersWrote(int source) const {
        bool others = earlierRun;
        for (std::size_t i = 0; i < wrote.size(); ++i) {
            others = others || (wrote[i] && static_cast<int>(i) != source);
        }
        return others;
    }

    std::vector<int> attempts;
    std::vector<bool> spent;
    std::vector<bool> wrote;
    bool earlierRun = false;
    std::vector<int> mismatches;
};

Status Engine::DownloadRun::fetchAcross(task& t, int worker) {
    const std::string& path = t.targets.front();
    {
        MutexLock lock(engine.mu_);
        engine.prog_.Current = path;
    }
    if (t.size == 0) {
        return engine.placeEmpty(t);
    }
    SourcePool& pool = *sources;
    const std::filesystem::path partial = engine.partialPath(t.hash);
    SourceTally tally(pool.size());
    tally.earlierRun = fileSizeOrZero(partial) > 0;
    int source = -1;
    std::optional<Error> last;
    for (;;) {
        SourcePool::Choice choice = pool.reserve(tally.spent, source, std::chrono::steady_clock::now());
        if (choice.source < 0) {
            // Every source failed: spent retries unless the last one said the file is not there.
            engine.retriesSpent_ = engine.retriesSpent_ || !last || !last->hasKind(ErrorKind::Fatal);
            return fail(gaveUp(path, last ? *last : Error("нет ответа от сервера")));
        }
        if (last) {
            if (choice.source != source) {
                engine.logLine(fmt::format("источник {} не отдал {}: {} — переходим на {}", pool.base(source),
                                           path, last->logText(), pool.base(choice.source)));
            } else {
                engine.logLine(fmt::format("повтор загрузки {}: {}", path, last->logText()));
            }
        }
        source = choice.source;
        if (choice.wait > Duration::zero()) {
            engine.noteRetryWait(tally.attempts[static_cast<std::size_t>(source)], choice.wait);
            if (Status slept = token.sleepFor(choice.wait); !slept) {
                pool.end(source, 0, Duration::zero());
                return slept;
            }
        }
        const std::int64_t before = fileSizeOrZero(partial);
        if (before == 0) {
            std::fill(tally.wrote.begin(), tally.wrote.end(), false);
            tally.earlierRun = false;
        }
        AttemptReport report;
        const auto started = std::chrono::steady_clock::now();
        Status attempt = fetchOnce(t, worker, pool.base(source), &report);
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t after = fileSizeOrZero(partial);
        pool.end(source, attempt ? t.size - before : after - before, now - started);
        if (attempt) {
            pool.succeeded(source);
            return engine.place(partial, t);
        }
        if (auto e = token.error()) {
            return fail(*e);
        }
        last = attempt.error();
        if (auto ended = afterFailure(t, tally, source, *last, report, after > before, now)) {
            return *ended;
        }
    }
}

std::optional<Status> Engine::DownloadRun::afterFailure(task& t, SourceTally& tally, int source,
                                                        const Error& err, const AttemptReport& report,
                                                        bool progressed, SteadyTime now) {
    const std::string& path = t.targets.front();
    SourcePool& pool = *sources;
    const Duration first = engine.Backoff > Duration::zero() ? engine.Backoff : kDefaultBackoff;
    const auto at = static_cast<std::size_t>(source);
    if (progressed) {
        tally.wrote[at] = true;
    }
    if (err.hasKind(ErrorKind::Fatal) && !report.sourceAnswered) {
        // Our side failed (the partial file, the disk): no other source can help.
        return fail(Error::wrapf(err, "{}: {}", path));
    }
    if (err.is(errHashMismatch) || report.wrongFile) {
        // The source that ended the content is blamed alone when no other source wrote any of it.
        if ((report.wrongFile || !tally.othersWrote(source)) && pool.drop(source)) {
            engine.logLine(fmt::format("источник {} отдал не тот файл {} и до конца загрузки не используется",
                                       pool.base(source), path));
            return std::nullopt;
        }
        // The last source left, or a content put together from several: one more try from an empty
        // file, as with a single server.
        if (++tally.mismatches[at] >= 2) {
            return fail(gaveUp(path, errHashMismatch));
        }
        pool.failed(source, false, first, engine.MaxBackoff, now);
        return std::nullopt;
    }
    if (err.hasKind(ErrorKind::Fatal)) {
        tally.spent[at] = true;  // the source has no such file
    } else {
        int& count = tally.attempts[at];
        count = progressed ? 0 : count + 1;
        tally.spent[at] = count >= kMaxAttemptsWithoutProgress;
    }
    pool.failed(source, progressed, first, engine.MaxBackoff, now);
    return std::nullopt;
}

PartialFileSink::PartialFileSink(std::filesystem::path root, std::filesystem::path path, std::int64_t size,
                                 std::string hash)
    : root_(std::move(root)), path_(std::move(path)), size_(size), hash_(std::move(hash)) {}

Status PartialFileSink::open(const CancelToken& cancel) {
    auto opened = openReadWriteBelow(root_, path_, 0644);
    if (!opened) {
        return fail(fatalError(Error::wrapf(opened.error(), "не удалось записать файл в папку игры: {}")));
    }
    file_ = std::move(*opened);
    auto held = file_.size();
    if (!held) {
        return fail(fileError("не удалось прочитать файл", path_, held.error()));
    }
    have_ = *held;
    writebackFrom_ = have_;
    sha_ = Sha256();
    if (have_ > size_) {
        return restart();
    }
    if (have_ > 0) {
        // The hash state is not stored between attempts, so the bytes already held are read again.
        // From here on sha_ covers exactly the first have_ bytes of the file, which write and
        // restart preserve.
        ZTRY(hashPrefix(cancel, file_, have_, sha_, path_));
    }
    return {};
}

// Without held bytes no range is requested, and the server is expected to answer with the whole
// content.
std::optional<std::int64_t> PartialFileSink::resumeFrom() const {
    return have_ > 0 ? std::optional<std::int64_t>(have_) : std::nullopt;
}

Status PartialFileSink::restart() {
    // Truncation comes first: if it fails, the counters and the hash still describe the old
    // content.
    if (auto cut = file_.truncate(0); !cut) {
        return fail(writeFailed(cut.error()));
    }
    have_ = 0;
    writebackFrom_ = 0;
    sha_ = Sha256();
    return {};
}

Status PartialFileSink::onHead(const HttpResponseHead& head) {
    switch (head.status) {
        case 200:
            if (have_ >= 1) {
                // The server ignored the range and sends the whole content.
                ZTRY(restart());
            }
            return {};
        case 206:
            // The range must begin where the file ends: with 500 bytes held, "bytes 500-" is
            // accepted, and the dash keeps "bytes 5000-" from matching. Any other start would put
            // data at the wrong offset.
            if (have_ > 0 &&
                text::startsWith(head.header("content-range"), fmt::format("bytes {}-", have_))) {
                return {};
            }
            ZTRY(restart());
            return fail("сервер неверно ответил на докачку");
        case 401:
        case 403:
        case 404:
        case 410:
            // Fatal, since repeating the request is not expected to help; the other statuses here
            // lead to another attempt.
            return fail(fatalError(Error(fmt::format("файла нет на сервере (ответ {})", head.status))));
        case 416:
            // The emptied file makes the next attempt ask for the whole content instead of
            // repeating the refused range.
            ZTRY(restart());
            return fail("сервер отклонил докачку");
        default:
            return fail(fmt::format("сервер ответил кодом {}", head.status));
    }
}

Status PartialFileSink::write(std::string_view block) {
    const auto n = static_cast<std::int64_t>(block.size());
    // Tested before writing: with a size of 100 and 90 held, a block of 20 is refused and no byte
    // of it reaches the file.
    if (have_ + n > size_) {
        // More than the content has: the file is emptied, whichever block crosses the size.
        ZTRY(restart());
        return fail(errHashMismatch);
    }
    if (auto written = file_.writeAllAt(block, have_); !written) {
        return fail(writeFailed(written.error()));
    }
    have_ += n;
    sha_.update(block);
    // Content of 20 MiB arriving in 1 MiB blocks starts writeback at 8, 16 and 20 MiB. The last
    // comparison avoids a request for an empty range when a block adds nothing.
    if (have_ - writebackFrom_ >= kWritebackChunk || (have_ == size_ && have_ > writebackFrom_)) {
        file_.startWriteback(writebackFrom_, have_ - writebackFrom_);
        writebackFrom_ = have_;
    }
    return {};
}

Status PartialFileSink::writeOverlapped(const CancelToken& cancel, std::string_view block) {
    const auto n = static_cast<std::int64_t>(block.size());
    if (have_ + n > size_) {
        ZTRY(restart());
        return fail(errHashMismatch);
    }
    Status written;
    {
        std::jthread writer([&] { written = file_.writeAllAt(block, have_); });
        sha_.update(block);
    }
    if (!written) {
        // The hash took in bytes the file did not: it is made again from what the file holds.
        sha_ = Sha256();
        ZTRY(hashPrefix(cancel, file_, have_, sha_, path_));
        return fail(writeFailed(written.error()));
    }
    have_ += n;
    if (have_ - writebackFrom_ >= kWritebackChunk || (have_ == size_ && have_ > writebackFrom_)) {
        file_.startWriteback(writebackFrom_, have_ - writebackFrom_);
        writebackFrom_ = have_;
    }
    return {};
}

Status PartialFileSink::finish() {
    if (have_ != size_) {
        return fail("соединение оборвалось");
    }
    if (sha_.finishHex() != hash_) {
        ZTRY(restart());
        return fail(errHashMismatch);
    }
    // The index, which alone makes a file trusted, is written only after the file system was flushed
    // (saveIndex): one flush per save instead of one per file, where the system has such a flush.
    if (!flushFileSystemReachesEveryFile()) {
        if (auto flushed = file_.flush(); !flushed) {
            return fail(writeFailed(flushed.error()));
        }
    }
    if (auto closed = file_.close(); !closed) {
        return fail(writeFailed(closed.error()));
    }
    return {};
}

Status Engine::DownloadRun::fetchOnce(task& t, int worker, const std::string& base, AttemptReport* report) {
    PartialFileSink sink(engine.Dir, engine.partialPath(t.hash), t.size, t.hash);
    ZTRY(sink.open(token));
    engine.setCounted(t, sink.have());
    bool delta = false;
    if (sink.have() < t.size) {
        if (Status d = fetchDelta(t, worker, sink, base, delta); !d) {
            if (auto e = token.error()) {
                return fail(*e);
            }
            engine.logLine(fmt::format("обновление {} по частям прервано, файл скачивается целиком: {}",
                                       t.targets.front(), d.error().logText()));
            engine.givePlainOnly(t.hash);
            engine.setCounted(t, sink.have());  // the reused bytes still ahead will not come
        }
    }
    if (sink.have() < t.size) {
        ZTRY(fetchRest(t, worker, sink, base, report));
    }
    Status finished = sink.finish();
    engine.setCounted(t, sink.have());
    if (delta && finished) {
        forgetDelta(engine.Dir, t.hash);
    } else if (delta) {
        // Put together from an old copy that changed under its plan: the server is not to blame, and the
        // plain download alone tries again.
        engine.logLine(fmt::format("обновление {} по частям прервано, файл скачивается целиком: {}",
                                   t.targets.front(), finished.error().logText()));
        engine.givePlainOnly(t.hash);
    }
    return finished;
}

void Engine::givePlainOnly(const std::string& hash) {
    {
        MutexLock lock(deltaMu_);
        if (std::find(plainOnly_.begin(), plainOnly_.end(), hash) == plainOnly_.end()) {
            plainOnly_.push_back(hash);
        }
    }
    forgetDelta(Dir, hash);
}

bool Engine::plainOnly(const std::string& hash) const {
    MutexLock lock(deltaMu_);
    return std::find(plainOnly_.begin(), plainOnly_.end(), hash) != plainOnly_.end();
}

Status Engine::DownloadRun::fetchDelta(task& t, int worker, PartialFileSink& sink, const std::string& base,
                                       bool& used) {
    if (t.map.empty() || !usableFilesURL(base) || engine.plainOnly(t.hash)) {
        return {};
    }
    // The earlier copy: the first of the content's paths that holds a file (a link is none).
    const std::string* old = nullptr;
    for (const std::string& path : t.targets) {
        auto info = fileInfo(engine.target(path), Links::DoNotFollow);
        if (info && info->type == FileType::Regular && info->size > 0) {
            old = &path;
            break;
        }
    }
    if (old == nullptr) {
        return {};
    }
    used = true;
    DeltaJob job;
    job.dir = engine.Dir;
    job.oldPath = *old;
    job.size = t.size;
    job.hash = t.hash;
    job.mapHash = t.map;
    job.fileURL = FileURL(base, t.targets.front());
    job.blockSize = engine.DeltaBlockSize;
    DeltaHooks hooks;
    hooks.client = engine.Client;
    hooks.counted = [&](std::int64_t n) { engine.setCounted(t, n); };
    hooks.received = [&](std::int64_t n, const CancelToken& request) -> Status {
        watchdog->touch(worker);
        engine.netBytes_ += n;
        engine.noteData();
        return limiterWait(engine.Limit, request, n);
    };
    hooks.arm = [&](const CancelToken& request) { watchdog->arm(worker, request); };
    hooks.disarm = [&] { watchdog->disarm(worker); };
    DeltaReport report;
    Status filled = fillFromOldCopy(token, job, hooks, sink, &report);
    const std::string& path = t.targets.front();
    if (report.scanned) {
        engine.logLine(fmt::format("обновление {} по частям: из старой копии {}, скачать {}", path,
                                   text::HumanBytes(report.reused), text::HumanBytes(report.toFetch)));
    } else if (report.planKept) {
        engine.logLine(fmt::format("обновление {} по частям продолжается", path));
    }
    if (filled && report.wholeBody) {
        engine.logLine(fmt::format("сервер не отдаёт части файла {}, файл скачан целиком", path));
    }
    return filled;
}

// One request of an attempt: the answer's head and the blocks of its body on their way into the sink.
struct Engine::DownloadRun::Transfer {
    // The answer of a source that plainly serves something else: a web page (a mirror's error or
    // browser-check page) where a file that is no page was asked for, or a file of another size. The
    // hash check would catch both, but only after the partial file was started over and filled.
    Status judgeSource(const HttpResponseHead& head, AttemptReport& r) const;
    Status onHead(const HttpResponseHead& head);
    Status onBody(std::string_view data);

    DownloadRun& run;
    task& t;
    const int worker;
    PartialFileSink& sink;
    AttemptReport* const report;  // asked for only by a download from several sources
    const CancelToken& request;
    // Our own verdict on the answer; the client's report of a stopped exchange says less.
    std::optional<Error> verdict;
};

Status Engine::DownloadRun::Transfer::judgeSource(const HttpResponseHead& head, AttemptReport& r) const {
    if (head.status != 200 && head.status != 206) {
        return {};
    }
    const std::string& path = t.targets.front();
    std::string type = text::toLowerAscii(text::trim(head.header("content-type")));
    if (type.starts_with("text/html") && !endsWithFolded(path, ".html") && !endsWithFolded(path, ".htm")) {
        r.sourceAnswered = true;
        return fail("источник вернул веб-страницу вместо файла");
    }
    std::optional<std::int64_t> total;
    if (head.status == 200) {
        total = head.contentLength;
    } else {
        total = rangeTotal(head.header("content-range"));
    }
    if (total && *total != t.size) {
        r.sourceAnswered = true;
        r.wrongFile = true;
        return fail(fmt::format("источник отдаёт файл другого размера ({} байт вместо {})", *total, t.size));
    }
    return {};
}

Status Engine::DownloadRun::Transfer::onHead(const HttpResponseHead& head) {
    if (report != nullptr) {
        // With several sources, an answer that is plainly not this file fails its source before the
        // partial file is touched: a resumed prefix is kept for the next source.
        if (Status s = judgeSource(head, *report); !s) {
            verdict = s.error();
            return s;
        }
    }
    Status s = sink.onHead(head);
    if (!s && report != nullptr) {
        report->sourceAnswered = true;
    }
    run.engine.setCounted(t, sink.have());
    if (!s) {
        verdict = s.error();
    }
    return s;
}

// Accounting, the watchdog and the speed limit go by blocks of at most 32 KiB; what the client delivered
// at once is written with one call.
Status Engine::DownloadRun::Transfer::onBody(std::string_view data) {
    Engine& engine = run.engine;
    const std::int64_t before = sink.have();
    Status s = sink.write(data);
    if (!s) {
        engine.setCounted(t, sink.have());
        verdict = s.error();
        return s;
    }
    engine.noteData();
    std::int64_t counted = before;
    while (!data.empty()) {
        const auto n = static_cast<std::int64_t>(std::min(data.size(), kNetBlock));
        data.remove_prefix(static_cast<std::size_t>(n));
        run.watchdog->touch(worker);
        counted += n;
        engine.netBytes_ += n;
        engine.setCounted(t, counted);
        if (auto waited = limiterWait(engine.Limit, request, n); !waited) {
            bool stopped =
                waited.error().hasKind(ErrorKind::Cancelled) || waited.error().hasKind(ErrorKind::Deadline);
            verdict = stopped ? noAnswer() : waited.error();
            return fail(*verdict);
        }
    }
    return {};
}

Status Engine::DownloadRun::fetchRest(task& t, int worker, PartialFileSink& sink, const std::string& base,
                                      AttemptReport* report) {
    if (!usableFilesURL(base)) {
        return fail(fatalError(Error("неверный адрес файла")));
    }
    CancelToken request = token.child();
    struct Cleanup {
        CancelToken& request;
        Watchdog& watchdog;
        int slot;
        ~Cleanup() {
            watchdog.disarm(slot);
            request.cancel();
        }
    } cleanup{request, *watchdog, worker};

    HttpRequest req;
    req.url = FileURL(base, t.targets.front());
    req.headers = {{"Accept-Encoding", "identity"}, {"User-Agent", "ZarvekLauncher"}};
    req.rangeFrom = sink.resumeFrom();
    req.cancel = request;

    Transfer transfer{*this, t, worker, sink, report, request, std::nullopt};
    watchdog->arm(worker, request);
    auto sent = engine.Client->stream(
        req, [&transfer](const HttpResponseHead& head) { return transfer.onHead(head); },
        [&transfer](std::string_view data) { return transfer.onBody(data); });
    if (transfer.verdict) {
        return fail(*transfer.verdict);
    }
    if (!sent) {
        if (request.cancelled()) {
            return fail(noAnswer());
        }
        return fail(sent.error());
    }
    return {};
}

}  // namespace zarvek
