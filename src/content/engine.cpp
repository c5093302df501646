#include "content/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "base/crypto.h"
#include "base/file.h"
#include "base/logger.h"
#include "content/engine_internal.h"

namespace zarvek {

const FixedError errHashMismatch("содержимое файла не совпало с манифестом");

namespace engine_detail {

void Fd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int Fd::close() {
    if (fd_ < 0) {
        return 0;
    }
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

std::string errnoText(int code) {
    return systemErrorText(code);
}

}  // namespace engine_detail

using engine_detail::Fd;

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
    std::lock_guard lock(mu_);
    return prog_;
}

Index Engine::index() const {
    std::lock_guard lock(mu_);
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
        std::lock_guard lock(mu_);
        if (indexLoaded_) {
            return;
        }
    }
    std::optional<Index> read = readIndex(Dir);
    std::lock_guard lock(mu_);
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
    std::lock_guard save(saveMu_);
    auto start = std::chrono::steady_clock::now();
    std::string text;
    {
        std::lock_guard lock(mu_);
        loadIndexLocked();
        text = encodeIndex(index_);
        indexDirty_ = false;
    }
    // An entry makes the next check trust its file without reading it, so the files' data must be on disk
    // before the index that vouches for them: one flush of the file system covers every file placed so far.
    Status result = engine_detail::flushFileSystem(Dir);
    if (result) {
        result = writeFileAtomic(indexPath(Dir), text);
    }
    if (!result) {
        std::lock_guard lock(mu_);
        indexDirty_ = true;
    }
    saveNanos_ += std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start).count();
    ++saves_;
    return result;
}

Status engine_detail::flushFileSystem(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return {};  // nothing was placed in a folder that does not exist
        }
        return fail(fileError("нет доступа к папке", dir, errno));
    }
    if (::syncfs(fd.get()) != 0) {
        return fail(fileError("не удалось записать данные на диск в папке", dir, errno));
    }
    return {};
}

void Engine::saveIndexQuietly() {
    (void)saveIndex();
}

std::filesystem::path Engine::target(std::string_view path) const {
    std::filesystem::path p(path);
    p.make_preferred();
    return Dir / p;
}

std::filesystem::path Engine::partialPath(std::string_view hash) const {
    std::string name(hash);
    name += ".part";
    return tmpDir(Dir) / name;
}

void Engine::setCounted(task& t, std::int64_t n) {
    std::lock_guard lock(mu_);
    prog_.BytesDone += n - t.counted;
    t.counted = n;
}

Result<std::string> hashFile(const CancelToken& cancel, const std::filesystem::path& path,
                             const std::function<void(std::int64_t)>& onRead) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return fail(fileError("не удалось открыть файл", path, errno));
    }
    // One buffer per thread: hashing many small files should not map and unmap 256 KiB for each.
    thread_local std::unique_ptr<char[]> buffer(new char[Engine::kHashBlock]);
    Sha256 sha;
    for (;;) {
        ZTRY(cancel.check());
        ssize_t n = ::read(fd.get(), buffer.get(), Engine::kHashBlock);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(fileError("не удалось прочитать файл", path, errno));
        }
        if (n == 0) {
            return sha.finishHex();
        }
        sha.update(buffer.get(), static_cast<std::size_t>(n));
        if (onRead) {
            onRead(n);
        }
    }
}

}  // namespace zarvek
