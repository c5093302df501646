#pragma once
// Helpers for the engine's tests: a game folder in a temporary folder and a manifest built from contents.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/logger.h"
#include "base/path_text.h"
#include "content/engine.h"
#include "content/index.h"
#include "content/manifest.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"

namespace zarvek::testing {

struct FileSpec {
    std::string path;
    std::string content;
};

inline MFile mfile(const std::string& path, const std::string& content) {
    return MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)};
}

inline Manifest manifestOf(const std::vector<FileSpec>& files, std::string version = "1.0") {
    Manifest m;
    m.Format = 1;
    m.Version = std::move(version);
    for (const auto& f : files) {
        m.Files.push_back(mfile(f.path, f.content));
    }
    return m;
}

inline std::vector<std::string> pathsOf(const std::vector<MFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        out.push_back(f.Path);
    }
    return out;
}

// A game folder below a temporary folder, with an engine for it.
struct GameFolder {
    TimeLimit limit;  // an engine that hangs fails its test in seconds
    TempDir tmp;
    std::filesystem::path dir = tmp / "game";
    Logger log{std::filesystem::path()};

    GameFolder() { std::filesystem::create_directories(dir); }

    std::filesystem::path write(const std::string& path, const std::string& content) const {
        return tmp.write("game/" + path, content);
    }
    std::string read(const std::string& path) const { return readAll(dir / pathFromUtf8(path)); }
    bool exists(const std::string& path) const { return std::filesystem::exists(dir / pathFromUtf8(path)); }

    // An engine for the manifest, with periods short enough for tests.
    std::unique_ptr<Engine> engine(const Manifest& m) {
        auto e = std::make_unique<Engine>();
        e->Dir = dir;
        e->Man = m;
        e->Log = &log;
        e->Backoff = std::chrono::milliseconds(1);
        e->MaxBackoff = std::chrono::milliseconds(20);
        e->Stall = std::chrono::milliseconds(300);
        e->MeterPeriod = std::chrono::milliseconds(20);
        return e;
    }

    std::vector<std::string> logLines() const {
        auto tail = log.Tail();
        return tail ? *tail : std::vector<std::string>{};
    }
};

inline void setMTime(const std::filesystem::path& p, std::int64_t sec) {
    const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(sec)));
    std::filesystem::last_write_time(p, when);
}

}  // namespace zarvek::testing
