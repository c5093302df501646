#include "launcher/settings.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/file.h"
#include "base/text.h"

namespace zarvek {

namespace {

// normalize falls back to the first entry of each list, so the order matters.
constexpr std::array<std::string_view, 3> kAfterLaunch = {"minimize", "close", "stay"};
constexpr std::array<std::string_view, 6> kAccents = {"blue", "cyan", "violet", "green", "amber", "rose"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

void Settings::normalize() {
    // For example, 12 threads become 8 and 0 become 1.
    Threads = std::clamp(Threads, kMinThreads, kMaxThreads);
    SpeedLimit = std::clamp<std::int64_t>(SpeedLimit, 0, kMaxSpeedLimit);
    if (!oneOf(kAfterLaunch, AfterLaunch)) {
        AfterLaunch = kAfterLaunch.front();
    }
    if (!oneOf(kAccents, Accent)) {
        Accent = kAccents.front();
    }
    SeenVersion = text::clip(SeenVersion, kMaxSeenVersion);
    if (Nicks.size() > kMaxNicks) {
        // The most recent names come first, so cutting the tail drops the oldest.
        Nicks.resize(kMaxNicks);
    }
}

std::string encodeSettings(const Settings& settings) {
    return json::encode(settings, 2);
}

settingsStore::Loaded settingsStore::read() const {
    Settings settings;
    std::error_code ec;
    // With the error_code form, a failed lookup throws nothing and counts as a missing file.
    bool present = std::filesystem::exists(path_, ec);
    if (present) {
        if (auto data = readFile(path_)) {
            // Errors are not reported: whatever did not decode keeps its default.
            Settings decoded = settings;
            // Decoding goes into a copy, so a failed decode cannot leave the result half filled.
            if (json::decode(*data, decoded, json::Mode::KeepDefaults)) {
                settings = std::move(decoded);
            }
        }
    }
    settings.normalize();
    return {std::move(settings), present};
}

Status settingsStore::save(const Settings& settings) {
    MutexLock lock(mu_);
    return writeFileAtomic(path_, encodeSettings(settings));
}

Status applySetting(Settings& settings, std::string_view key, std::string_view value,
                    std::string_view ownVersion) {
    Status result;
    if (key == "nick") {
        settings.Nick = text::clip(value, Settings::kMaxNick);
    } else if (key == "accent") {
        settings.Accent = std::string(value);
    } else if (key == "server") {
        settings.Server = text::clip(value, Settings::kMaxServer);
    } else if (key == "threads") {
        // Numbers outside the range are accepted here and clamped by normalize below: "20" ends up
        // as 8.
        settings.Threads = text::parseIntSaturating(value);
    } else if (key == "auto_update") {
        // Any other text, "yes" included, switches it off.
        settings.AutoUpdate = value == "1" || value == "true";
    } else if (key == "speed_limit") {
        settings.SpeedLimit = text::parseIntSaturating(value);
    } else if (key == "after_launch") {
        settings.AfterLaunch = std::string(value);
    } else if (key == "seen_version") {
        settings.SeenVersion = std::string(ownVersion);
    } else {
        result = fail("неизвестная настройка");
    }
    settings.normalize();
    return result;
}

}  // namespace zarvek
