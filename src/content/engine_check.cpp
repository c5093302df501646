// The check: which manifest files are missing or wrong. Files whose size and modification time match the
// index are trusted without being read; the rest are hashed by up to four workers.

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/file_io.h"
#include "base/logger.h"
#include "base/path_text.h"
#include "content/engine.h"

namespace zarvek {

namespace {

int hashWorkerCount(int configured, std::size_t queued) {
    int n = configured;
    if (n <= 0) {
        n = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    }
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), queued));
}

// What the first pass needs to know of a file on disk.
struct FileState {
    bool regular = false;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

// Looks at every file without following links, on several threads: on a warm cache the metadata lookups
// are processor work, and the index is read meanwhile.
bool lookAtFiles(const CancelToken& cancel, const std::string& base, const std::vector<MFile>& files,
                 std::vector<FileState>& states, int threads) {
    constexpr std::size_t kChunk = 512;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    auto work = [&] {
        std::string name;
        for (;;) {
            std::size_t from = next.fetch_add(kChunk);
            if (from >= files.size()) {
                return;
            }
            if (cancel.cancelled()) {
                stopped = true;
                return;
            }
            std::size_t to = std::min(files.size(), from + kChunk);
            for (std::size_t i = from; i < to; ++i) {
                name.assign(base);
                name.append(files[i].Path);
                auto info = fileInfo(name, Links::DoNotFollow);
                if (info && info->type == FileType::Regular) {
                    states[i] = FileState{true, info->size, info->mtimeNanos};
                }
            }
        }
    };
    std::vector<std::jthread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back(work);
    }
    return !stopped;
}

}  // namespace

// One check: the first pass over every file's metadata, the sorting into files that are fine, missing or
// to be hashed, and the hashing of those on several workers.
struct Engine::CheckRun {
    CheckRun(Engine& engine, const CancelToken& cancel, CheckMode mode)
        : engine(engine), cancel(cancel), mode(mode) {}

    Result<std::vector<MFile>> run();

    void startProgress();
    // Looks at every file while the index is read; fails only when cancelled.
    Status lookAtFolder();
    // Decides for each file whether it is fine, needed, or to be hashed; fails only when cancelled.
    Status sortOut();
    // Whether a present file of the right size is trusted without being read.
    bool trustedLocked(const MFile& f, const FileState& st) const REQUIRES(engine.mu_);
    void hashQueue();
    // The next queued file; none once cancelled (no further file is handed out then) or all are taken.
    const MFile* takeNext();
    // Hashes the file: a match is recorded in the index, a mismatch makes it needed.
    void hashOne(const MFile& f);
    // The needed files by path; the index saved when the check changed it.
    std::vector<MFile> finish();

    Engine& engine;
    const CancelToken& cancel;
    const CheckMode mode;
    std::vector<FileState> states;    // by manifest position, from the first pass
    std::vector<const MFile*> queue;  // files to hash, handed out in order
    std::int64_t queueBytes = 0;
    std::atomic<std::size_t> next{0};
    Mutex neededMu;
    std::vector<MFile> needed GUARDED_BY(neededMu);
};

Result<std::vector<MFile>> Engine::Check(const CancelToken& cancel, CheckMode mode) {
    CheckRun run(*this, cancel, mode);
    return run.run();
}

Result<std::vector<MFile>> Engine::CheckRun::run() {
    startProgress();
    if (auto e = cancel.error()) {
        return fail(*e);
    }
    engine.clearStateFolderLinks();
    ZTRY(lookAtFolder());
    ZTRY(sortOut());
    if (!queue.empty()) {
        hashQueue();
        if (auto e = cancel.error()) {
            // The hashes already computed stay recorded for the next check.
            engine.saveIndexQuietly();
            return fail(*e);
        }
    }
    return finish();
}

void Engine::CheckRun::startProgress() {
    MutexLock lock(engine.mu_);
    engine.prog_ = {};
    engine.prog_.Stage = "check";
    engine.prog_.FilesTotal = static_cast<int>(engine.Man.Files.size());
    engine.prog_.ETA = -1;
}

Status Engine::CheckRun::lookAtFolder() {
    // The first pass costs one metadata lookup per file: names are built by appending the clean path to
    // the folder's text rather than through path objects.
    std::string base = pathToUtf8(engine.Dir);
    if (!base.empty() && base.back() != '/' &&
        base.back() != char(std::filesystem::path::preferred_separator)) {
        base += '/';
    }
    const std::vector<MFile>& files = engine.Man.Files;
    states.assign(files.size(), FileState{});
    bool looked = true;
    {
        const int lookers = files.size() < 2048 ? 1 : hashWorkerCount(engine.HashWorkers, files.size());
        std::jthread looker([&] { looked = lookAtFiles(cancel, base, files, states, lookers); });
        engine.ensureIndexLoaded();
    }
    if (!looked) {
        return fail(cancel.error().value_or(errCancelledValue));
    }
    return {};
}

bool Engine::CheckRun::trustedLocked(const MFile& f, const FileState& st) const {
    if (mode != CheckMode::Quick) {
        return false;
    }
    auto it = engine.index_.Files.find(f.Path);
    return it != engine.index_.Files.end() && it->second.Size == f.Size && it->second.MTime == st.mtime &&
           it->second.Hash == f.Hash;
}

Status Engine::CheckRun::sortOut() {
    const std::vector<MFile>& files = engine.Man.Files;
    std::vector<MFile> missing;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MFile& f = files[i];
        if ((i & 1023) == 0) {
            if (auto e = cancel.error()) {
                return fail(*e);
            }
        }
        const FileState& st = states[i];
        bool need = !st.regular;
        bool fine = false;
        if (!need) {
            if (engine.Man.Kept(f.Path)) {
                fine = true;  // a kept file belongs to the player once it exists
            } else if (st.size != f.Size) {
                need = true;
            }
        }
        bool queued = false;
        {
            MutexLock lock(engine.mu_);
            if (!need && !fine) {
                queued = !trustedLocked(f, st);
            }
            if (!queued) {
                ++engine.prog_.FilesDone;
            }
        }
        if (need) {
            missing.push_back(f);
        } else if (queued) {
            queue.push_back(&f);
            queueBytes += f.Size;
        }
    }
    MutexLock lock(neededMu);
    needed = std::move(missing);
    return {};
}

void Engine::CheckRun::hashQueue() {
    {
        MutexLock lock(engine.mu_);
        engine.prog_.BytesTotal = queueBytes;
    }
    std::vector<std::jthread> workers;
    const int count = hashWorkerCount(engine.HashWorkers, queue.size());
    for (int i = 0; i < count; ++i) {
        workers.emplace_back([this] {
            while (const MFile* f = takeNext()) {
                hashOne(*f);
            }
        });
    }
}

const MFile* Engine::CheckRun::takeNext() {
    if (cancel.cancelled()) {
        return nullptr;
    }
    std::size_t i = next.fetch_add(1);
    return i < queue.size() ? queue[i] : nullptr;
}

void Engine::CheckRun::hashOne(const MFile& f) {
    {
        MutexLock lock(engine.mu_);
        engine.prog_.Current = f.Path;
    }
    std::filesystem::path file = engine.target(f.Path);
    auto hash = hashFile(cancel, file, [this](std::int64_t n) {
        MutexLock lock(engine.mu_);
        engine.prog_.BytesDone += n;
    });
    std::optional<FileInfo> info;
    if (hash && *hash == f.Hash) {
        if (auto found = fileInfo(file, Links::Follow)) {
            info = *found;
        }
    }
    if (info) {
        MutexLock lock(engine.mu_);
        engine.index_.Files[f.Path] = idxEntry{f.Size, info->mtimeNanos, f.Hash};
        engine.indexDirty_ = true;
    } else if (!cancel.cancelled()) {
        MutexLock lock(neededMu);
        needed.push_back(f);
    }
    MutexLock lock(engine.mu_);
    ++engine.prog_.FilesDone;
}

std::vector<MFile> Engine::CheckRun::finish() {
    std::vector<MFile> result;
    {
        MutexLock lock(neededMu);
        result = std::move(needed);
    }
    std::sort(result.begin(), result.end(), [](const MFile& a, const MFile& b) { return a.Path < b.Path; });
    // An index that nothing changed is already on disk as it stands; rewriting it would be the costliest
    // part of checking an unchanged folder.
    bool changed;
    {
        MutexLock lock(engine.mu_);
        changed = engine.indexDirty_;
    }
    if (auto saved = changed ? engine.saveIndex() : Status{}; !saved && engine.Log != nullptr) {
        engine.Log->Printf("не удалось сохранить список файлов: {}", saved.error().text());
    }
    return result;
}

}  // namespace zarvek
