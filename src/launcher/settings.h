#pragma once
// The player's choices and counters: settings.json in the data folder, rewritten whole after every change.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_safety.h"
#include "content/installed_game.h"  // the settings file's name

namespace zarvek {

struct Settings {
    std::string Nick;
    std::vector<std::string> Nicks;  // the nicknames used, most recent first; at most 6
    std::string Server;              // key, host and port of the selected server joined by ":"
    std::string GameDir;
    std::int64_t SpeedLimit = 0;  // KiB per second, 0 for no limit; 0..1000000
    std::int64_t Threads = 4;     // parallel downloads of the next job; 1..8
    std::string AfterLaunch = "minimize";
    bool AutoUpdate = true;
    std::int64_t PlaySeconds = 0;
    std::int64_t Launches = 0;
    std::string SkipUpdate;  // a launcher version whose installation failed
    std::string Accent = "blue";
    std::string SeenVersion;

    static constexpr std::size_t kMaxNick = 24;
    static constexpr std::size_t kMaxNicks = 6;
    static constexpr std::size_t kMaxServer = 260;
    static constexpr std::size_t kMaxSeenVersion = 32;
    static constexpr std::int64_t kMaxSpeedLimit = 1000000;
    static constexpr std::int64_t kMinThreads = 1;
    static constexpr std::int64_t kMaxThreads = 8;

    // Brings every value into range. Nick and Server are limited only when set through applySetting.
    void normalize();
    // The download limit in bytes per second for the Limiter (0: none).
    double speedLimitBytesPerSecond() const { return static_cast<double>(SpeedLimit) * 1024; }

    bool operator==(const Settings&) const = default;
};

template <class V>
void jsonFields(V& v, Settings& s) {
    v("nick", s.Nick);
    v("nicks", s.Nicks, json::Emit::NullIfEmpty);
    v("server", s.Server);
    v("game_dir", s.GameDir);
    v("speed_limit", s.SpeedLimit);
    v("threads", s.Threads);
    v("after_launch", s.AfterLaunch);
    v("auto_update", s.AutoUpdate);
    v("play_seconds", s.PlaySeconds);
    v("launches", s.Launches);
    v("skip_update", s.SkipUpdate);
    v("accent", s.Accent);
    v("seen_version", s.SeenVersion);
}

// The file text of a settings record: all thirteen keys in order, two blanks per level, no final line break.
std::string encodeSettings(const Settings& settings);

// Reads and writes settings.json. Saves are serialised by the store's own mutex, so the file always holds
// one complete record; the Launcher's mutex, when held, is taken before it.
class settingsStore {
  public:
    explicit settingsStore(std::filesystem::path path) : path_(std::move(path)) {}
    settingsStore(const settingsStore&) = delete;
    settingsStore& operator=(const settingsStore&) = delete;

    // What `read` found: the record, and whether the file was there at all.
    struct Loaded {
        Settings settings;
        bool existed = false;
    };

    // Never fails: a missing, unreadable or broken file gives the defaults, and a key whose value has the
    // wrong type keeps its default.
    Loaded read() const;
    Settings load() const { return read().settings; }
    Status save(const Settings& settings);

    const std::filesystem::path& path() const { return path_; }

  private:
    Mutex mu_;  // taken around each save
    std::filesystem::path path_;
};

// One change requested by the page ("set" with key and value). Unknown keys give "неизвестная настройка";
// the record is normalised on every way out, the unknown key included, so the caller saves it either way.
// "seen_version" takes `ownVersion` (the launcher's version) and ignores the value.
Status applySetting(Settings& settings, std::string_view key, std::string_view value,
                    std::string_view ownVersion);

}  // namespace zarvek
