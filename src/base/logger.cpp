#include "base/logger.h"

#include <utility>

#include "base/file_io.h"

namespace zarvek {

namespace {

// This thread kept a line for later that is not in the file yet.
thread_local bool keptHere = false;

}  // namespace

Logger::Logger(const std::filesystem::path& dir, const Clock& clock) : clock_(clock) {
    if (dir.empty()) {
        return;
    }
    path_ = dir / "launcher.log";
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    if (!ec && size > kRotateAbove) {
        std::filesystem::path old = dir / "launcher.log.old";
        std::filesystem::remove(old, ec);
        std::filesystem::rename(path_, old, ec);
    }
}

void Logger::line(std::string_view message) {
    record(message);
    if (path_.empty()) {
        return;
    }
    MutexLock file(fileMu_);
    writeWaiting();
}

void Logger::queue(std::string_view message) {
    record(message);
    keptHere = !path_.empty();
}

void Logger::writeQueued() {
    if (!std::exchange(keptHere, false)) {
        return;
    }
    MutexLock file(fileMu_);
    writeWaiting();
}

void Logger::record(std::string_view message) {
    std::string text = localTimestamp(clock_.wallNow()) + " " + std::string(message);

    MutexLock lock(mu_);
    if (!path_.empty()) {
        unwritten_ += text;
        unwritten_ += "\r\n";
    }
    tail_.push_back(std::move(text));
    if (tail_.size() > kTailLines) {
        tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(tail_.size() - kTailLines));
    }
}

void Logger::writeWaiting() {
    std::string text;
    {
        MutexLock lock(mu_);
        text.swap(unwritten_);
    }
    if (text.empty()) {
        return;  // a writer before us took these lines and has written them
    }
    // Opened and closed for every write, so another program may read, move or delete the file at any time.
    auto file = File::openAppend(path_, 0644);
    if (!file) {
        return;
    }
    (void)file->writeAll(text);  // logging never fails its caller; the lines are in the tail either way
}

std::optional<std::vector<std::string>> Logger::Tail() const {
    MutexLock lock(mu_);
    if (tail_.empty()) {
        return std::nullopt;
    }
    return tail_;
}

}  // namespace zarvek
