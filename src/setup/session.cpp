#include "setup/session.h"

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "base/clock.h"

namespace zarvek::setup {

std::filesystem::path makeSetupTempDir(const std::filesystem::path& parent) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path dir = parent / fmt::format("ZarvekSetup-{}", random() % 10000000000ULL);
        std::error_code ec;
        // create_directory reports an existing folder as "not created", so a name is never shared.
        if (std::filesystem::create_directory(dir, ec) && !ec) {
            return dir;
        }
    }
    return parent / "ZarvekSetup-0";
}

SetupLog::SetupLog(const std::filesystem::path& file) {
    if (auto opened = File::create(file, 0666); opened) {
        file_ = std::move(*opened);
    }
}

void SetupLog::line(std::string_view text) {
    // The log's own stamp with the date written with slashes: "2026/12/19 04:05:06".
    std::string stamp = localTimestamp(systemClock().wallNow());
    std::replace(stamp.begin(), stamp.begin() + std::min<std::size_t>(10, stamp.size()), '-', '/');
    std::string out = fmt::format("{} {}\n", stamp, text);
    MutexLock lock(mu_);
    if (file_.isOpen()) {
        (void)file_.writeAll(out);
    }
}

}  // namespace zarvek::setup
