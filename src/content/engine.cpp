#include "content/engine.h"
#include "content/hash_buffer.h"

#include <chrono>
#include <memory>
#include <vector>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/folder.h"
#include "base/logger.h"
#include "base/path_text.h"

namespace zarvek {

const FixedError errHashMismatch("содержимое файла не совпало с манифестом");

double SpeedMeter::tick(std::int64_t bytes, SteadyTime now) {
    double seconds = std::chrono::duration<double>(now - lastTime_).count();
    if (seconds <= 0) {
        return smoothed_;
    }
    double raw = static_cast<double>(bytes - lastBytes_) / seconds;
    smoothed_ = smoothed_ != 0 ? 0.25 * raw + 0.75 * smoothed_ : raw;
    lastBytes_ = bytes;
    lastTime_ = now;
    return smoothed_;
}

zarvek::Progress Engine::Progress() const {
    zarvek::Progress p;
    {
        MutexLock lock(mu_);
        p = prog_;
    }
    if (p.Retry != 0) {
        // The waits are real time (the workers sleep on their tokens), so the times are too.
        auto now = std::chrono::steady_clock::now();
        auto ms = [](Duration d) {
            return std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(d).count());
        };
        p.RetryInMs = ms(p.retryAt - now);
        p.OfflineMs = ms(now - p.retrySince);
    }
    return p;
}

Index Engine::index() const {
    MutexLock lock(mu_);
    const_cast<Engine*>(this)->loadIndexLocked();
    return index_;
}

void Engine::loadIndexLocked() {
    if (!indexLoaded_) {
        std::optional<Index> read = readIndex(Dir);
        indexDirty_ = !read;
        index_ = read ? std::move(*read) : Index{};
        indexLoaded_ = true;
    }
}

void Engine::ensureIndexLoaded() {
    {
        MutexLock lock(mu_);
        if (indexLoaded_) {
            return;
        }
    }
    adoptIndex(readIndex(Dir));
}

void Engine::adoptIndex(std::optional<Index> read) {
    MutexLock lock(mu_);
    if (!indexLoaded_) {
        indexDirty_ = !read;
        index_ = read ? std::move(*read) : Index{};
        indexLoaded_ = true;
    }
}

void Engine::logLine(std::string_view line) const {
    if (Log != nullptr) {
        Log->line(line);
    }
}

Status Engine::saveIndex() {
    // Writes are serialised and each encodes the index only once it may write, so a slow earlier save can
    // never put an older index over a newer one.
    MutexLock save(saveMu_);
    auto start = std::chrono::steady_clock::now();
    std::string text;
    clearStateFolderLinks();
    {
        MutexLock lock(mu_);
        loadIndexLocked();
        text = encodeIndex(index_);
        indexDirty_ = false;
    }
    // An entry makes the next check trust its file without reading it, so the files' data must be on disk
    // before the index that vouches for them: one flush of the file system covers every file placed so far.
    Status result = flushFileSystem(Dir);
    if (result) {
        result = writeFileAtomicBelow(Dir, indexPath(Dir), text);
    }
    if (!result) {
        MutexLock lock(mu_);
        indexDirty_ = true;
    }
    saveNanos_ += std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start).count();
    ++saves_;
    return result;
}

void Engine::clearStateFolderLinks() const {
    auto root = Folder::open(Dir);
    if (!root) {
        return;
    }
    const std::filesystem::path state(kStateDirName);
    for (const std::filesystem::path& folder : {state, state / kTmpDirName}) {
        if (auto info = root->info(folder); info && info->type == FileType::Symlink) {
            // One that cannot be removed stays harmless: writes below the folder never follow a link.
            (void)root->removeFile(folder);
        }
    }
}

void Engine::saveIndexQuietly() {
    // An index not saved costs the next check a hash of the files it would have vouched for, no more.
    if (auto saved = saveIndex(); !saved) {
        logLine("не удалось сохранить список файлов: " + saved.error().text());
    }
}

std::filesystem::path Engine::target(std::string_view path) const {
    std::filesystem::path p = pathFromUtf8(path);
    p.make_preferred();
    return Dir / p;
}

std::filesystem::path Engine::partialPath(std::string_view hash) const {
    std::string name(hash);
    name += ".part";
    return tmpDir(Dir) / name;
}

void Engine::setCounted(task& t, std::int64_t n) {
    MutexLock lock(mu_);
    prog_.BytesDone += n - t.counted;
    t.counted = n;
}

Result<std::string> hashFile(const CancelToken& cancel, const std::filesystem::path& path,
                             const std::function<void(std::int64_t)>& onRead) {
    auto file = File::openRead(path);
    if (!file) {
        return fail(fileError("не удалось открыть файл", path, file.error()));
    }
    HashBuffer buffer;
    Sha256 sha;
    for (;;) {
        ZTRY(cancel.check());
        auto n = file->read(buffer.data(), HashBuffer::kSize);
        if (!n) {
            return fail(fileError("не удалось прочитать файл", path, n.error()));
        }
        if (*n == 0) {
            return sha.finishHex();
        }
        sha.update(buffer.data(), *n);
        if (onRead) {
            onRead(static_cast<std::int64_t>(*n));
        }
    }
}

}  // namespace zarvek
