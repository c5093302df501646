// The check: which manifest files are missing or wrong. Files whose size and modification time match the
// index are trusted without being read; the rest are hashed by up to four workers.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/logger.h"
#include "content/engine.h"
#include "content/engine_internal.h"

namespace zarvek {

using engine_detail::mtimeNanos;

namespace {

int hashWorkerCount(int configured, std::size_t queued) {
    int n = configured;
    if (n <= 0) {
        n = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    }
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), queued));
}

}  // namespace

Result<std::vector<MFile>> Engine::Check(const CancelToken& cancel, CheckMode mode) {
    {
        std::lock_guard lock(mu_);
        loadIndexLocked();
        prog_ = {};
        prog_.Stage = "check";
        prog_.FilesTotal = static_cast<int>(Man.Files.size());
        prog_.ETA = -1;
    }

    // The first pass costs one metadata lookup per file: names are built by appending the clean path to
    // the folder's text rather than through path objects.
    std::string base = Dir.string();
    if (!base.empty() && base.back() != '/') {
        base += '/';
    }
    std::string name;
    std::vector<const MFile*> queue;
    std::int64_t queueBytes = 0;
    std::vector<MFile> needed;
    for (const MFile& f : Man.Files) {
        if (auto e = cancel.error()) {
            return fail(*e);
        }
        name.assign(base);
        name.append(f.Path);
        struct ::stat st {};
        bool missing = ::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
        bool need = missing;
        bool fine = false;
        if (!missing) {
            if (Man.Kept(f.Path)) {
                fine = true;  // a kept file belongs to the player once it exists
            } else if (st.st_size != f.Size) {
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
                           it->second.MTime == mtimeNanos(st) && it->second.Hash == f.Hash;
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
                struct ::stat st {};
                bool matches = hash && *hash == f.Hash && ::stat(file.c_str(), &st) == 0;
                if (matches) {
                    std::lock_guard lock(mu_);
                    index_.Files[f.Path] = idxEntry{f.Size, mtimeNanos(st), f.Hash};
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
    if (auto saved = saveIndex(); !saved && Log != nullptr) {
        Log->Printf("не удалось сохранить список файлов: {}", saved.error().text());
    }
    return needed;
}

}  // namespace zarvek
