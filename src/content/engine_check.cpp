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

Result<std::vector<MFile>> Engine::Check(const CancelToken& cancel, CheckMode mode) {
    {
        std::lock_guard lock(mu_);
        prog_ = {};
        prog_.Stage = "check";
        prog_.FilesTotal = static_cast<int>(Man.Files.size());
        prog_.ETA = -1;
    }
    if (auto e = cancel.error()) {
        return fail(*e);
    }
    clearStateFolderLinks();

    // The first pass costs one metadata lookup per file: names are built by appending the clean path to
    // the folder's text rather than through path objects.
    std::string base = pathToUtf8(Dir);
    if (!base.empty() && base.back() != '/' &&
        base.back() != char(std::filesystem::path::preferred_separator)) {
        base += '/';
    }
    std::vector<FileState> states(Man.Files.size());
    bool looked = true;
    {
        const int lookers = Man.Files.size() < 2048 ? 1 : hashWorkerCount(HashWorkers, Man.Files.size());
        std::jthread looker([&] { looked = lookAtFiles(cancel, base, Man.Files, states, lookers); });
        ensureIndexLoaded();
    }
    if (!looked) {
        return fail(cancel.error().value_or(errCancelledValue));
    }

    std::vector<const MFile*> queue;
    std::int64_t queueBytes = 0;
    std::vector<MFile> needed;
    for (std::size_t i = 0; i < Man.Files.size(); ++i) {
        const MFile& f = Man.Files[i];
        if ((i & 1023) == 0) {
            if (auto e = cancel.error()) {
                return fail(*e);
            }
        }
        const FileState& st = states[i];
        bool need = !st.regular;
        bool fine = false;
        if (!need) {
            if (Man.Kept(f.Path)) {
                fine = true;  // a kept file belongs to the player once it exists
            } else if (st.size != f.Size) {
                need = true;
            }
        }
        bool queued = false;
        {
            std::lock_guard lock(mu_);
            if (!need && !fine) {
                if (mode == CheckMode::Quick) {
                    auto it = index_.Files.find(f.Path);
                    fine = it != index_.Files.end() && it->second.Size == f.Size &&
                           it->second.MTime == st.mtime && it->second.Hash == f.Hash;
                }
                queued = !fine;
            }
            if (!queued) {
                ++prog_.FilesDone;
            }
        }
        if (need) {
            needed.push_back(f);
        } else if (queued) {
            queue.push_back(&f);
            queueBytes += f.Size;
        }
    }

    if (!queue.empty()) {
        {
            std::lock_guard lock(mu_);
            prog_.BytesTotal = queueBytes;
        }
        std::atomic<std::size_t> next{0};
        std::mutex neededMu;
        auto worker = [&] {
            for (;;) {
                // Once cancelled, no further file is handed out.
                if (cancel.cancelled()) {
                    return;
                }
                std::size_t i = next.fetch_add(1);
                if (i >= queue.size()) {
                    return;
                }
                const MFile& f = *queue[i];
                {
                    std::lock_guard lock(mu_);
                    prog_.Current = f.Path;
                }
                std::filesystem::path file = target(f.Path);
                auto hash = hashFile(cancel, file, [this](std::int64_t n) {
                    std::lock_guard lock(mu_);
                    prog_.BytesDone += n;
                });
                std::optional<FileInfo> info;
                if (hash && *hash == f.Hash) {
                    if (auto found = fileInfo(file, Links::Follow)) {
                        info = *found;
                    }
                }
                if (info) {
                    std::lock_guard lock(mu_);
                    index_.Files[f.Path] = idxEntry{f.Size, info->mtimeNanos, f.Hash};
                    indexDirty_ = true;
                } else if (!cancel.cancelled()) {
                    std::lock_guard lock(neededMu);
                    needed.push_back(f);
                }
                std::lock_guard lock(mu_);
                ++prog_.FilesDone;
            }
        };
        {
            std::vector<std::jthread> workers;
            int count = hashWorkerCount(HashWorkers, queue.size());
            for (int i = 0; i < count; ++i) {
                workers.emplace_back(worker);
            }
        }
        if (auto e = cancel.error()) {
            // The hashes already computed stay recorded for the next check.
            saveIndexQuietly();
            return fail(*e);
        }
    }

    std::sort(needed.begin(), needed.end(), [](const MFile& a, const MFile& b) { return a.Path < b.Path; });
    // An index that nothing changed is already on disk as it stands; rewriting it would be the costliest
    // part of checking an unchanged folder.
    bool changed;
    {
        std::lock_guard lock(mu_);
        changed = indexDirty_;
    }
    if (auto saved = changed ? saveIndex() : Status{}; !saved && Log != nullptr) {
        Log->Printf("не удалось сохранить список файлов: {}", saved.error().text());
    }
    return needed;
}

}  // namespace zarvek
