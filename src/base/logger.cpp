#include "base/logger.h"

#include "base/file_io.h"

namespace zarvek {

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
    std::string text = localTimestamp(clock_.wallNow()) + " " + std::string(message);

    std::lock_guard lock(mu_);
    tail_.push_back(text);
    if (tail_.size() > kTailLines) {
        tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(tail_.size() - kTailLines));
    }
    if (path_.empty()) {
        return;
    }
    // Opened and closed for every line, so another program may read, move or delete the file at any time.
    auto file = File::openAppend(path_, 0644);
    if (!file) {
        return;
    }
    text += "\r\n";
    (void)file->writeAll(text);  // logging never fails its caller; the line is in the tail either way
}

std::optional<std::vector<std::string>> Logger::Tail() const {
    std::lock_guard lock(mu_);
    if (tail_.empty()) {
        return std::nullopt;
    }
    return tail_;
}

}  // namespace zarvek
