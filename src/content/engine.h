#pragma once
// The engine keeps one game folder in line with one validated manifest: it checks which files are missing
// or wrong (trusting unchanged files through the file index), downloads each missing content once into a
// resumable partial file while verifying its SHA-256, places it over the old file, and removes what the
// build no longer lists. One engine serves one job.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/thread_safety.h"
#include "content/index.h"
#include "content/manifest.h"

namespace zarvek {

class HttpClient;
class PartialFileSink;
class Limiter;
class Logger;

// The progress of the current step of a job, as the state document shows it.
struct Progress {
    std::string Stage;  // "check" or "download"
    std::int64_t BytesTotal = 0;
    std::int64_t BytesDone = 0;
    int FilesTotal = 0;
    int FilesDone = 0;
    std::int64_t Speed = 0;  // smoothed bytes per second while downloading
    int ETA = -1;            // seconds remaining, -1 when unknown
    std::string Current;     // path being hashed or downloaded
    // While no data arrives and a file waits for its next attempt (or makes it): the number of that retry
    // among the retries a file gets in a row without progress, how many those are, and the milliseconds
    // until the attempt (0 while it is under way) and since the connection was lost. All 0 while data
    // flows; the times are worked out when the copy is taken.
    int Retry = 0;
    int Retries = 0;
    std::int64_t RetryInMs = 0;
    std::int64_t OfflineMs = 0;
    SteadyTime retrySince{};  // not in the document
    SteadyTime retryAt{};

    bool operator==(const Progress&) const = default;
    // Forgets the retry state: data flows again, or no download runs.
    void clearRetry() {
        Retry = 0;
        Retries = 0;
        RetryInMs = 0;
        OfflineMs = 0;
        retrySince = {};
        retryAt = {};
    }
};

template <class V>
void jsonFields(V& v, Progress& p) {
    v("stage", p.Stage);
    v("bytes_total", p.BytesTotal);
    v("bytes_done", p.BytesDone);
    v("files_total", p.FilesTotal);
    v("files_done", p.FilesDone);
    v("speed", p.Speed);
    v("eta", p.ETA);
    v("current", p.Current);
    v("retry", p.Retry);
    v("retries", p.Retries);
    v("retry_in_ms", p.RetryInMs);
    v("offline_ms", p.OfflineMs);
}

// One content to download: every path that needs it receives a copy.
struct task {
    std::string hash;
    std::int64_t size = 0;
    std::vector<std::string> targets;
    std::string map;  // SHA-256 of the content's block map; empty: none
    // Bytes of this task now included in BytesDone; changed under the engine lock (one worker owns a task,
    // so only the sum it feeds is shared).
    std::int64_t counted = 0;
};

// The content grew beyond its size, or its SHA-256 differs.
extern const FixedError errHashMismatch;

enum class CheckMode {
    Quick,  // trust files whose size and time match the index
    Full,   // hash every present file of the right size
};

// The smoothed download speed: sampled every meter period, a quarter of each new sample blended in.
class SpeedMeter {
  public:
    SpeedMeter(std::int64_t bytes, SteadyTime now) : lastBytes_(bytes), lastTime_(now) {}
    // The smoothed speed in bytes per second after a sample of the byte counter at `now`.
    double tick(std::int64_t bytes, SteadyTime now);
    double speed() const { return smoothed_; }

  private:
    std::int64_t lastBytes_;
    SteadyTime lastTime_;
    double smoothed_ = 0;
};

class Engine {
  public:
    static constexpr std::size_t kNetBlock = 32768;
    static constexpr int kSaveEveryTasks = 50;

    // Filled by the job before the first operation.
    std::filesystem::path Dir;            // the game folder
    Manifest Man;                         // validated
    std::string FilesURL;                 // absolute base address of the files
    HttpClient* Client = nullptr;         // shared with the rest of the launcher
    Logger* Log = nullptr;                // may be absent
    int Threads = 1;                      // download workers; below 1 means 1
    Limiter* Limit = nullptr;             // may be absent
    Duration Stall = Duration::zero();    // without data this long an attempt is abandoned; <= 0: 45 s
    Duration Backoff = Duration::zero();  // base of the wait between attempts; <= 0: 1 s

    // Tuning that tests shorten.
    Duration MaxBackoff = std::chrono::seconds(30);
    Duration MeterPeriod = std::chrono::milliseconds(500);
    // During a download the index is saved every 50 finished tasks, but not more often than this, nor
    // sooner than ten times the last save took, so a build of many small files does not spend its time
    // rewriting the index. Zero saves every 50 tasks.
    Duration SaveInterval = std::chrono::seconds(2);
    int HashWorkers = 0;  // 0: as many as processors, at most 4
    // The block size of the block maps; 0: the one the map format gives a file of its size (others: tests).
    std::int64_t DeltaBlockSize = 0;
    const Clock* clock = &systemClock();  // for the speed meter

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The files that must be downloaded, ordered by path; fails only when cancelled.
    Result<std::vector<MFile>> Check(const CancelToken& cancel, CheckMode mode = CheckMode::Quick);
    // Bytes already held in partial downloads of these files.
    std::int64_t PartBytes(const std::vector<MFile>& files) const;
    // Fetches and places the files; the first error (a sentence for the player) or the cancellation error.
    Status Download(const CancelToken& cancel, const std::vector<MFile>& files);
    // Deletes indexed files the build no longer lists, clears the download folder, records the version.
    int Finish();

    // A copy of the current progress.
    zarvek::Progress Progress() const EXCLUDES(mu_);
    // The last download ended because a file's retries were spent without progress: the connection or
    // the server failed, not the file itself.
    bool retriesSpent() const { return retriesSpent_.load(); }
    // A copy of the index (loaded on first use).
    Index index() const EXCLUDES(mu_);
    // Takes an index the caller has read already (none: missing or damaged), so that a job reads it once.
    void adoptIndex(std::optional<Index> read) EXCLUDES(mu_);
    // Time spent writing the index so far (for measurements).
    Duration indexSaveTime() const { return Duration(saveNanos_.load()); }
    int indexSaves() const { return saves_.load(); }
    // Bytes received from the network during the last download, block maps included.
    std::int64_t netBytes() const { return netBytes_.load(); }

    // The file name of a clean manifest path in the game folder.
    std::filesystem::path target(std::string_view path) const;
    // Removes `dir` and its parents while they are empty, never the game folder itself.
    void removeEmptyDirs(const std::filesystem::path& dir) const;
    // The partial file of a content.
    std::filesystem::path partialPath(std::string_view hash) const;

  private:
    struct CheckRun;
    struct DownloadRun;
    struct AttemptReport;
    class Watchdog;

    void loadIndexLocked() REQUIRES(mu_);
    // Loads the index without holding the lock while reading the file.
    void ensureIndexLoaded() EXCLUDES(mu_);
    // Writes the index to the state folder.
    Status saveIndex() EXCLUDES(mu_, saveMu_);
    void saveIndexQuietly() EXCLUDES(mu_, saveMu_);
    // Sets how many of the task's bytes count as done.
    void setCounted(task& t, std::int64_t n) EXCLUDES(mu_);
    // The bases a file can come from: the files address, then every mirror of the manifest that is a
    // usable address of its own; duplicates once.
    std::vector<std::string> sourceBases() const;
    Status placeEmpty(task& t) EXCLUDES(mu_);
    Status place(const std::filesystem::path& partial, task& t) EXCLUDES(mu_);
    // The state folder and its "tmp" are the engine's own: a link standing in the place of either is
    // removed (as a link), so that what the engine writes there can never land elsewhere.
    void clearStateFolderLinks() const;
    void logLine(std::string_view line) const;
    // A worker waits `wait` before the retry numbered `retry`: the progress says that no data comes.
    void noteRetryWait(int retry, Duration wait) EXCLUDES(mu_);
    // Data arrived: the connection is back.
    void noteData() EXCLUDES(mu_);
    // A content whose delta update failed is fetched by the plain download alone from then on, and its
    // kept map and plan go.
    void givePlainOnly(const std::string& hash) EXCLUDES(deltaMu_);
    bool plainOnly(const std::string& hash) const EXCLUDES(deltaMu_);

    mutable Mutex mu_;
    zarvek::Progress prog_ GUARDED_BY(mu_);
    Index index_ GUARDED_BY(mu_);
    bool indexLoaded_ GUARDED_BY(mu_) = false;
    bool indexDirty_ GUARDED_BY(mu_) = false;  // the index differs from what the state folder holds
    std::atomic<std::int64_t> netBytes_{0};
    std::atomic<bool> retrying_{false};  // prog_ holds a retry state; read without the lock per block
    std::atomic<bool> retriesSpent_{false};

    mutable Mutex deltaMu_;
    std::vector<std::string> plainOnly_ GUARDED_BY(deltaMu_);

    // One index write at a time, newest content last; taken before mu_.
    Mutex saveMu_ ACQUIRED_BEFORE(mu_);
    std::atomic<std::int64_t> saveNanos_{0};
    std::atomic<int> saves_{0};
};

// The SHA-256 of a file in lower-case hexadecimal; `onRead` (may be empty) hears the size of every read.
Result<std::string> hashFile(const CancelToken& cancel, const std::filesystem::path& path,
                             const std::function<void(std::int64_t)>& onRead = {});

// Moves `source` over `target` (an empty folder or a read-only file in the way is handled).
Status replaceFile(const std::filesystem::path& source, const std::filesystem::path& target);
// Copies the content of `source` into a new or emptied `target`, flushed to disk.
Status copyFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes the files recorded in the index of the game folder, its state folder, and the folder itself
// when nothing else is left in it; the number of files deleted.
Result<int> Uninstall(const std::filesystem::path& dir);

}  // namespace zarvek
