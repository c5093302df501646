// The engine promises that index.json never vouches for data that is not on disk, and the settings and
// the configuration cache are written so that a power cut leaves the old or the new file. These tests
// cut a child process off at many moments, lose every write it had not flushed, and look at what is left.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/json.h"
#include "content/config.h"
#include "content/engine.h"
#include "launcher/settings.h"
#include "power_cut.h"
#include "support/temp_dir.h"
#include "support/test_site.h"
#include "support/time_limit.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A build of 60 files: enough that the engine saves its index during the download (every 50 files) and
// at its end, some large enough to arrive in several writes.
Manifest publishBuild(testing::TestSite& site) {
    Manifest m;
    m.Format = 1;
    m.Version = "1.0";
    m.FilesURL = "files/";
    for (int i = 0; i < 60; ++i) {
        std::size_t size = i % 15 == 0 ? 200000 : 100 + static_cast<std::size_t>(i) * 37;
        std::string content = testing::patternBytes(size, static_cast<unsigned>(i + 1));
        std::string path = fmt::format("data/{}/file{}.bin", i % 4, i);
        site.write("files/" + path, content);
        m.Files.push_back(MFile{path, static_cast<std::int64_t>(size), sha256Hex(content)});
    }
    m.Launch.Exe = m.Files.front().Path;
    return m;
}

// The files whose size and time match their index entry: what a quick check trusts without reading.
std::map<std::string, idxEntry> trusted(const fs::path& game, const Index& index) {
    std::map<std::string, idxEntry> out;
    for (const auto& [path, entry] : index.Files) {
        auto info = fileInfo(game / path, Links::DoNotFollow);
        if (info && info->type == FileType::Regular && info->size == entry.Size &&
            info->mtimeNanos == entry.MTime) {
            out.emplace(path, entry);
        }
    }
    return out;
}

// Where a cut fell, for the report.
std::string phaseOf(const std::vector<char>& events, long cutAt) {
    if (cutAt <= 0 || cutAt > static_cast<long>(events.size())) {
        return "after the job (power cut once it ended)";
    }
    long saves = std::count(events.begin(), events.begin() + (cutAt - 1), 'S');
    char kind = events[static_cast<std::size_t>(cutAt - 1)];
    std::string what = kind == 'W'   ? "a write"
                       : kind == 'F' ? "a file flush"
                       : kind == 'S' ? "the flush before an index save"
                       : kind == 'R' ? "a rename (placement or index)"
                                     : "a deletion";
    return fmt::format("before {} after {} index save(s)", what, saves);
}

TEST(CrashConsistency, TheIndexNeverVouchesForDataLostInACut) {
    testing::TimeLimit limit(std::chrono::seconds(120));
    testing::TestSite site;
    const Manifest build = publishBuild(site);
    TempDir work;
    const fs::path manifestFile = work.write("manifest.json", json::encode(build));
    const fs::path log = work / "shim.log";
    const std::string filesURL = site.url("/files/");

    // A run without a cut tells how many events there are and where the flushes fall.
    {
        TempDir game;
        auto run = testing::runUnderShim({"download", (game / "g").string(), filesURL, manifestFile.string()},
                                         log, 0);
        ASSERT_EQ(run.exitCode, 0);
    }
    const std::vector<char> events = testing::shimEvents(log);
    ASSERT_GT(events.size(), 150u);

    // Points spread over the whole run, every flush before an index save and the events right after it
    // (the index written and renamed), and a power cut after the job ended.
    std::set<long> points;
    const long total = static_cast<long>(events.size());
    for (long i = 1; i <= 14; ++i) {
        points.insert(std::max(1L, total * i / 15));
    }
    for (long i = 0; i < total; ++i) {
        if (events[static_cast<std::size_t>(i)] == 'S') {
            for (long d = 0; d <= 2 && i + 1 + d <= total; ++d) {
                points.insert(i + 1 + d);
            }
        }
    }
    points.insert(total + 1);

    std::map<std::string, int> phases;
    int trustedTotal = 0;
    for (long cutAt : points) {
        SCOPED_TRACE(fmt::format("cut at event {} of {}", cutAt, total));
        TempDir root;
        const fs::path game = root / "game";
        auto run =
            testing::runUnderShim({"download", game.string(), filesURL, manifestFile.string()}, log, cutAt);
        ASSERT_TRUE(run.cut || (cutAt > total && run.exitCode == 0)) << run.exitCode;
        testing::powerCut(log, root.path());
        ++phases[phaseOf(events, cutAt)];

        // index.json is complete whenever it exists.
        if (auto text = readFile(indexPath(game))) {
            ASSERT_TRUE(parseIndex(*text)) << *text;
        }
        // Every file the index trusts hashes right.
        const auto vouched = trusted(game, LoadIndex(game));
        trustedTotal += static_cast<int>(vouched.size());
        for (const auto& [path, entry] : vouched) {
            auto hash = hashFile(CancelToken::none(), game / path);
            ASSERT_TRUE(hash) << path;
            EXPECT_EQ(*hash, entry.Hash) << path << " is trusted by the index but its data was lost";
        }
        // The next job fetches everything else and nothing it trusted. It runs as a child as well, whose
        // flushes the shim only records, so that the test does not wait for the disk.
        site.site().clearLog();
        auto next = testing::runUnderShim({"download", game.string(), filesURL, manifestFile.string()},
                                          work / "next.log", 0);
        ASSERT_EQ(next.exitCode, 0);
        for (const MFile& f : build.Files) {
            EXPECT_EQ(sha256Hex(testing::readAll(game / f.Path)), f.Hash) << f.Path;
        }
        for (const auto& r : site.requests()) {
            const std::string path = r.path.substr(std::string_view("/files/").size());
            EXPECT_FALSE(vouched.contains(path)) << path << " was verified before the cut and fetched again";
        }
    }
    std::printf("crash points tried: %zu of %ld events; files trusted afterwards: %d\n", points.size(), total,
                trustedTotal);
    for (const auto& [phase, count] : phases) {
        std::printf("  %3d  cut %s\n", count, phase.c_str());
    }
}

// The settings file and the configuration cache are replaced whole: after a cut at any moment each is the
// complete text of one of the saves, or absent when the cut came before the first.
TEST(CrashConsistency, SettingsAndConfigCacheAreAlwaysOneCompleteSave) {
    testing::TimeLimit limit(std::chrono::seconds(120));
    TempDir work;
    const fs::path log = work / "shim.log";
    constexpr int kSaves = 6;
    {
        TempDir data;
        auto run = testing::runUnderShim({"settings", data.path().string(), std::to_string(kSaves)}, log, 0);
        ASSERT_EQ(run.exitCode, 0);
    }
    const long total = static_cast<long>(testing::shimEvents(log).size());
    ASSERT_GT(total, 2 * kSaves);
    int withSettings = 0;
    for (long cutAt = 1; cutAt <= total + 1; ++cutAt) {
        SCOPED_TRACE(fmt::format("cut at event {} of {}", cutAt, total));
        TempDir data;
        auto run =
            testing::runUnderShim({"settings", data.path().string(), std::to_string(kSaves)}, log, cutAt);
        ASSERT_TRUE(run.cut || (cutAt > total && run.exitCode == 0));
        testing::powerCut(log, data.path());
        if (auto text = readFile(data / kSettingsFileName)) {
            Settings s;
            ASSERT_TRUE(json::decode(*text, s)) << "settings.json is not a complete record: " << *text;
            EXPECT_TRUE(s.Nick.size() >= 2 && s.Nick[0] == 'n') << s.Nick;
            EXPECT_EQ(s.Nick, "n" + std::to_string(s.Launches));
            ++withSettings;
        }
        if (auto text = readFile(data / kConfigCacheName)) {
            auto cache = decodeConfigCache(*text);
            ASSERT_TRUE(cache) << "the configuration cache is not complete: " << *text;
            EXPECT_TRUE(cache->Body.starts_with(R"({"project":"ZARVEK PROJECT","slogan":"save )"))
                << cache->Body;
        }
    }
    EXPECT_GT(withSettings, 0);
    std::printf("settings and config cache: cut at each of %ld events\n", total + 1);
}

}  // namespace
}  // namespace zarvek
