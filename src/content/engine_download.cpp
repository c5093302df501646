// The download: each distinct content once, smallest first, on several workers; resumable partial files
// named by hash; SHA-256 computed while the bytes stream in; retries with growing waits; a stall watchdog;
// the shared speed limit; a smoothed speed meter.

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>
#include <unordered_map>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/folder.h"
#include "base/http.h"
#include "base/logger.h"
#include "base/text.h"
#include "content/engine.h"
#include "content/hash_buffer.h"
#include "content/limiter.h"
#include "content/partial_download.h"

namespace zarvek {

namespace {

constexpr Duration kDefaultStall = std::chrono::seconds(45);
constexpr std::int64_t kWritebackChunk = 8 << 20;
constexpr Duration kDefaultBackoff = std::chrono::seconds(1);
constexpr int kMaxAttemptsWithoutProgress = 6;

Error noAnswer() {
    return Error("нет ответа от сервера");
}

Error writeFailed(const Error& reason) {
    return fatalError(
        Error::wrapf(reason, "не удалось записать файл (возможно, закончилось место на диске): {}"));
}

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

}  // namespace

// One watchdog per download: every worker's attempt owns a slot whose time of last data the watchdog
// compares with the stall period, cancelling the attempt's request token when it is exceeded.
class Engine::Watchdog {
  public:
    Watchdog(int slots, Duration stall)
        : slots_(new Slot[static_cast<std::size_t>(slots)]),
          slotCount_(static_cast<std::size_t>(slots)),
          stall_(stall),
          tick_(std::clamp<Duration>(stall / 10, std::chrono::milliseconds(1), std::chrono::seconds(1))),
          thread_([this] { run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    void arm(int slot, const CancelToken& token) {
        std::lock_guard lock(mu_);
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        s.token = token;
        s.active = true;
        s.last.store(nowNanos(), std::memory_order_relaxed);
    }
    void touch(int slot) {
        slots_[static_cast<std::size_t>(slot)].last.store(nowNanos(), std::memory_order_relaxed);
    }
    void disarm(int slot) {
        std::lock_guard lock(mu_);
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        s.active = false;
        s.token = CancelToken::none();
    }

  private:
    struct Slot {
        std::atomic<std::int64_t> last{0};
        bool active = false;
        CancelToken token = CancelToken::none();
    };

    static std::int64_t nowNanos() {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void run() {
        std::unique_lock lock(mu_);
        while (!stop_) {
            cv_.wait_for(lock, tick_);
            std::int64_t now = nowNanos();
            for (std::size_t i = 0; i < slotCount_; ++i) {
                Slot& s = slots_[i];
                if (s.active && now - s.last.load(std::memory_order_relaxed) >= stall_.count()) {
                    s.active = false;
                    s.token.cancel();
                }
            }
        }
    }
    std::unique_ptr<Slot[]> slots_;
    std::size_t slotCount_;
    Duration stall_;
    Duration tick_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

struct Engine::DownloadRun {
    CancelToken token = CancelToken::none();  // the download's own token, derived from the caller's
    Watchdog* watchdog = nullptr;
    std::mutex errorMu;
    std::optional<Error> firstError;
    std::atomic<int> finished{0};
    std::mutex saveMu;
    SteadyTime lastSave;  // when the last save during the download ended
    Duration lastSaveCost = Duration::zero();
};

std::int64_t Engine::PartBytes(const std::vector<MFile>& files) const {
    std::unordered_map<std::string_view, bool> seen;
    std::int64_t sum = 0;
    for (const MFile& f : files) {
        if (!seen.emplace(f.Hash, true).second) {
            continue;
        }
        auto info = fileInfo(partialPath(f.Hash), Links::Follow);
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

    std::vector<task> tasks;
    std::unordered_map<std::string, std::size_t> byHash;
    std::int64_t bytesTotal = 0;
    for (const MFile& f : files) {
        auto [it, created] = byHash.emplace(f.Hash, tasks.size());
        if (created) {
            tasks.push_back(task{f.Hash, f.Size, {}, 0});
        }
        tasks[it->second].targets.push_back(f.Path);
        bytesTotal += f.Size;
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const task& a, const task& b) { return a.size < b.size; });
    {
        std::lock_guard lock(mu_);
        prog_ = {};
        prog_.Stage = "download";
        prog_.BytesTotal = bytesTotal;
        prog_.FilesTotal = static_cast<int>(files.size());
        prog_.ETA = -1;
    }
    netBytes_ = 0;

    DownloadRun run;
    run.token = cancel.child();
    run.lastSave = std::chrono::steady_clock::now();
    const int workers =
        static_cast<int>(std::min<std::size_t>(std::max(1, Threads), std::max<std::size_t>(1, tasks.size())));
    Watchdog watchdog(workers, Stall > Duration::zero() ? Stall : kDefaultStall);
    run.watchdog = &watchdog;

    CancelToken meterStop = CancelToken::make();
    std::thread meter([this, &meterStop] {
        SpeedMeter speed(netBytes_.load(), clock->steadyNow());
        while (meterStop.sleepFor(MeterPeriod)) {
            double s = speed.tick(netBytes_.load(), clock->steadyNow());
            std::lock_guard lock(mu_);
            prog_.Speed = static_cast<std::int64_t>(s);
            std::int64_t remaining = prog_.BytesTotal - prog_.BytesDone;
            prog_.ETA =
                s > 1024 && remaining > 0 ? static_cast<int>(static_cast<double>(remaining) / s) + 1 : -1;
        }
    });

    std::atomic<std::size_t> next{0};
    auto worker = [&](int slot) {
        for (;;) {
            // Once the download token is cancelled, no further task is handed out.
            if (run.token.cancelled()) {
                return;
            }
            std::size_t i = next.fetch_add(1);
            if (i >= tasks.size()) {
                return;
            }
            if (auto r = fetch(run, run.token, tasks[i], slot); !r) {
                {
                    std::lock_guard lock(run.errorMu);
                    if (!run.firstError) {
                        run.firstError = r.error();
                    }
                }
                run.token.cancel();
                continue;
            }
            int done = ++run.finished;
            if (done % kSaveEveryTasks == 0) {
                bool due = SaveInterval <= Duration::zero();
                if (!due) {
                    // A large index takes long to write: never spend more than a tenth of the time on it.
                    std::lock_guard lock(run.saveMu);
                    auto now = std::chrono::steady_clock::now();
                    if (now - run.lastSave >= std::max(SaveInterval, 10 * run.lastSaveCost)) {
                        run.lastSave = now;
                        due = true;
                    }
                }
                if (due) {
                    auto start = std::chrono::steady_clock::now();
                    saveIndexQuietly();
                    std::lock_guard lock(run.saveMu);
                    run.lastSaveCost = std::chrono::steady_clock::now() - start;
                    run.lastSave = std::chrono::steady_clock::now();
                }
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        for (int i = 0; i < workers; ++i) {
            pool.emplace_back(worker, i);
        }
    }
    saveIndexQuietly();
    meterStop.cancel();
    meter.join();
    run.token.cancel();

    if (run.firstError) {
        // A pause or cancel shows up in the workers as their own errors; the caller's reason wins then.
        if (auto e = cancel.error()) {
            return fail(*e);
        }
        return fail(*run.firstError);
    }
    if (auto e = cancel.error()) {
        return fail(*e);
    }
    return {};
}

Status Engine::fetch(DownloadRun& run, const CancelToken& cancel, task& t, int worker) {
    const std::string& path = t.targets.front();
    {
        std::lock_guard lock(mu_);
        prog_.Current = path;
    }
    const std::filesystem::path partial = partialPath(t.hash);
    if (t.size == 0) {
        auto file = createBelow(Dir, partial, 0644);
        if (!file) {
            return fail(Error::wrapf(file.error(), "не удалось записать файл: {}"));
        }
        if (auto closed = file->close(); !closed) {
            return fail(Error::wrapf(closed.error(), "не удалось записать файл: {}"));
        }
        return place(partial, t);
    }
    int attempts = 0;
    bool mismatchedOnce = false;
    for (;;) {
        std::int64_t before = fileSizeOrZero(partial);
        Status attempt = fetchOnce(run, cancel, t, worker);
        if (attempt) {
            return place(partial, t);
        }
        if (auto e = cancel.error()) {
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
                return fail(Error::wrapf(err, "не удалось скачать {}: {}", path));
            }
        }
        if (Log != nullptr) {
            Log->Printf("повтор загрузки {}: {}", path, err.logText());
        }
        Duration base = Backoff > Duration::zero() ? Backoff : kDefaultBackoff;
        Duration wait = std::min(base * (std::int64_t{1} << attempts), MaxBackoff);
        ZTRY(cancel.sleepFor(wait));
    }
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
        ZTRY(hashPrefix(cancel, file_, have_, sha_, path_));
    }
    return {};
}

std::optional<std::int64_t> PartialFileSink::resumeFrom() const {
    return have_ > 0 ? std::optional<std::int64_t>(have_) : std::nullopt;
}

Status PartialFileSink::restart() {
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
            return fail(fatalError(Error(fmt::format("файла нет на сервере (ответ {})", head.status))));
        case 416:
            ZTRY(restart());
            return fail("сервер отклонил докачку");
        default:
            return fail(fmt::format("сервер ответил кодом {}", head.status));
    }
}

Status PartialFileSink::write(std::string_view block) {
    const auto n = static_cast<std::int64_t>(block.size());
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

Status Engine::fetchOnce(DownloadRun& run, const CancelToken& cancel, task& t, int worker) {
    const std::string& path = t.targets.front();
    PartialFileSink sink(Dir, partialPath(t.hash), t.size, t.hash);
    ZTRY(sink.open(cancel));
    setCounted(t, sink.have());
    if (sink.have() < t.size) {
        ZTRY(fetchRest(run, cancel, t, worker, sink, FileURL(FilesURL, path)));
    }
    Status finished = sink.finish();
    setCounted(t, sink.have());
    return finished;
}

Status Engine::fetchRest(DownloadRun& run, const CancelToken& cancel, task& t, int worker,
                         PartialFileSink& sink, const std::string& url) {
    if (!usableFilesURL(FilesURL)) {
        return fail(fatalError(Error("неверный адрес файла")));
    }
    CancelToken request = cancel.child();
    struct Cleanup {
        CancelToken& request;
        Watchdog& watchdog;
        int slot;
        ~Cleanup() {
            watchdog.disarm(slot);
            request.cancel();
        }
    } cleanup{request, *run.watchdog, worker};

    HttpRequest req;
    req.url = url;
    req.headers = {{"Accept-Encoding", "identity"}, {"User-Agent", "ZarvekLauncher"}};
    req.rangeFrom = sink.resumeFrom();
    req.cancel = request;

    // Our own verdict on the answer; the client's report of a stopped exchange says less.
    std::optional<Error> verdict;
    auto onHead = [&](const HttpResponseHead& head) -> Status {
        Status s = sink.onHead(head);
        setCounted(t, sink.have());
        if (!s) {
            verdict = s.error();
        }
        return s;
    };
    // Accounting, the watchdog and the speed limit go by blocks of at most 32 KiB; what the client
    // delivered at once is written with one call.
    auto onBody = [&](std::string_view data) -> Status {
        const std::int64_t before = sink.have();
        Status s = sink.write(data);
        if (!s) {
            setCounted(t, sink.have());
            verdict = s.error();
            return s;
        }
        std::int64_t counted = before;
        while (!data.empty()) {
            const auto n = static_cast<std::int64_t>(std::min(data.size(), kNetBlock));
            data.remove_prefix(static_cast<std::size_t>(n));
            run.watchdog->touch(worker);
            counted += n;
            netBytes_ += n;
            setCounted(t, counted);
            if (auto waited = limiterWait(Limit, request, n); !waited) {
                bool stopped = waited.error().hasKind(ErrorKind::Cancelled) ||
                               waited.error().hasKind(ErrorKind::Deadline);
                verdict = stopped ? noAnswer() : waited.error();
                return fail(*verdict);
            }
        }
        return {};
    };
    run.watchdog->arm(worker, request);
    auto sent = Client->stream(req, onHead, onBody);
    if (verdict) {
        return fail(*verdict);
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
