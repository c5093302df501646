// The whole update of a big file by parts (map, scan, ranged fetches, verify, placement) served by nginx
// on 127.0.0.1, against baselines of the same run.
//
//   bench_delta_update [MIB] [ROUNDS]      (MIB defaults to 1024, ROUNDS to 3)
//
// The old copy is random data (like a compressed model archive); the new file has 1 % of its bytes
// changed in 20 places, 100 KiB inserted near the start and 100 KiB removed near the end. Everything lies
// in a fresh temporary folder and stays in the page cache, so the figures measure the work, not the disk;
// the folder is removed at the end. Each figure is the median of ROUNDS runs (the unlimited update from
// the same old copy each time), since one run on a busy machine says little. Prints:
//   - bytes received (map included) against the new bytes plus the map (aim: at most 1.2);
//   - the unlimited update against a full verify of the new file, `openssl dgst -sha256` and our own
//     hashFile (aim: at most 2);
//   - the update under a 100 Mbit/s speed limit against a full download at that limit (aim: at most
//     0.1); the full download's time is computed from the size and the limit, not measured, since at the
//     limit it takes the size over the rate by construction (86 s for 1 GiB).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/crypto.h"
#include "base/http.h"
#include "content/block_map.h"
#include "content/engine.h"
#include "content/limiter.h"
#include "content/manifest.h"
#include "delta_bench.h"
#include "support/nginx.h"

namespace {

using namespace zarvek;
using namespace zarvek::bench;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kPath = "models/gta3.img";
constexpr double kLimitBytesPerSecond = 100e6 / 8;  // 100 Mbit/s

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Update {
    bool ok = false;
    double seconds = 0;
    std::int64_t received = 0;
    double indexSave = 0;  // the index writes, each after a flush of the file system to the disk
};

// What every round updates: the game folder, from its pristine old copy, to the build served at FilesURL.
struct Target {
    fs::path pristine;
    fs::path game;
    Manifest build;
    std::string filesURL;
};

// One update of the game folder's old copy to the build, after the old copy was put back. One client
// serves every round, as the launcher keeps one.
Update update(const Target& t, HttpClient& client, Limiter* limit) {
    std::error_code ec;
    fs::remove_all(t.game, ec);
    fs::create_directories(t.game / "models");
    fs::copy_file(t.pristine, t.game / kPath, ec);
    if (ec) {
        std::fprintf(stderr, "cannot put the old copy back: %s\n", ec.message().c_str());
        return {};
    }
    // What the set-up wrote goes to the disk now, not during the update's flush before the index save.
    ::sync();
    Engine e;
    e.Dir = t.game;
    e.Man = t.build;
    e.FilesURL = t.filesURL;
    e.Client = &client;
    e.Limit = limit;
    const auto start = Steady::now();
    Status done = e.Download(CancelToken::none(), t.build.Files);
    Update out;
    out.seconds = elapsedSince(start);
    out.received = e.netBytes();
    out.indexSave = std::chrono::duration<double>(e.indexSaveTime()).count();
    out.ok = static_cast<bool>(done);
    if (!done) {
        std::fprintf(stderr, "update failed: %s\n", done.error().text().c_str());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto why = testing::nginxMissing()) {
        std::fprintf(stderr, "bench_delta_update: %s\n", why->c_str());
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto files =
        rounds >= 1 ? sizeAndFolder(argc, argv, "bench_delta_update", " [ROUNDS >= 1]") : std::nullopt;
    if (!files) {
        if (rounds < 1) {
            std::fprintf(stderr, "usage: bench_delta_update [MIB >= 16] [ROUNDS >= 1]\n");
        }
        return 2;
    }
    const std::int64_t size = files->size;
    const fs::path dir = files->dir;
    const fs::path site = dir / "site";
    const fs::path pristine = dir / "gta3.img.old";
    const fs::path newPath = site / "game" / kPath;
    const fs::path game = dir / "game";
    int rc = 1;
    auto run = [&] {
        fs::create_directories(newPath.parent_path());
        const std::int64_t fresh =
            writeRandom(pristine, size, 1) ? writeEdited(pristine, newPath, updateEdits(size)) : -1;
        if (fresh < 0) {
            std::fprintf(stderr, "cannot write the files in %s\n", dir.string().c_str());
            return;
        }
        const auto cancel = CancelToken::none();
        auto map = BuildBlockMap(cancel, newPath);
        auto hash = hashFile(cancel, newPath, {});
        if (!map || !hash) {
            std::fprintf(stderr, "cannot hash the new file\n");
            return;
        }
        const std::string mapBytes = EncodeBlockMap(*map);
        { std::ofstream(newPath.string() + std::string(kBlockMapSuffix), std::ios::binary) << mapBytes; }
        Manifest m;
        m.Format = 1;
        m.Version = "2.0";
        m.Files.push_back(MFile{std::string(kPath), static_cast<std::int64_t>(fs::file_size(newPath)), *hash,
                                sha256Hex(mapBytes)});
        m.Launch.Exe = std::string(kPath);
        if (auto valid = m.Validate(); !valid) {
            std::fprintf(stderr, "manifest: %s\n", valid.error().text().c_str());
            return;
        }

        // Baselines: a full verify of the new file, warm in the page cache.
        (void)runOpenssl(newPath);  // only reads the file into the cache; its time is no figure
        std::vector<double> openssls;
        std::vector<double> hashes;
        for (int r = 0; r < rounds; ++r) {
            openssls.push_back(runOpenssl(newPath));
            auto start = Steady::now();
            (void)hashFile(cancel, newPath, {});  // computed above already; only its time counts here
            hashes.push_back(elapsedSince(start));
        }
        const double openssl = median(openssls);
        const double ours = median(hashes);

        testing::NginxOptions options;
        options.root = site;
        testing::Nginx nginx(options);
        const Target target{pristine, game, m, nginx.url("/game/")};
        HttpClient client;

        std::vector<double> frees;
        std::vector<double> saves;
        std::int64_t received = 0;
        for (int r = 0; r < rounds; ++r) {
            const Update free = update(target, client, nullptr);
            if (!free.ok) {
                return;
            }
            frees.push_back(free.seconds);
            saves.push_back(free.indexSave);
            received = free.received;
        }
        Limiter limiter;
        limiter.SetRate(kLimitBytesPerSecond);
        const Update limited = update(target, client, &limiter);
        if (!limited.ok) {
            return;
        }
        const double freeTime = median(frees);
        const double saveTime = median(saves);
        const auto mapSize = static_cast<std::int64_t>(mapBytes.size());
        const double full = static_cast<double>(m.Files[0].Size) / kLimitBytesPerSecond;
        fmt::print("file: {} MiB, block {} KiB, map {} bytes; new bytes {} KiB\n", size >> 20,
                   map->BlockSize >> 10, mapSize, fresh >> 10);
        fmt::print("fetched   {} KiB received against {} KiB new + map: ratio {:.3f} (aim <= 1.2)\n",
                   received >> 10, (fresh + mapSize) >> 10,
                   static_cast<double>(received) / static_cast<double>(fresh + mapSize));
        fmt::print("baseline  openssl dgst -sha256 of the new file: {:.3f} s\n", openssl);
        fmt::print("baseline  hashFile of the new file:             {:.3f} s\n", ours);
        fmt::print(
            "update    unlimited: {:.3f} s (median of {}), {:.2f} x openssl, {:.2f} x hashFile (aim <= 2)\n",
            freeTime, rounds, openssl > 0 ? freeTime / openssl : 0.0, freeTime / ours);
        // The index is written after a flush of the file system, which a plain download pays the same:
        // its share is shown apart.
        fmt::print(
            "          of which the index save with its flush to the disk: {:.3f} s; without it {:.2f} x "
            "hashFile\n",
            saveTime, (freeTime - saveTime) / ours);
        fmt::print(
            "update    at 100 Mbit/s: {:.3f} s against a full download at that limit of {:.1f} s (size over "
            "rate, computed): ratio {:.3f} (aim <= 0.1)\n",
            limited.seconds, full, limited.seconds / full);
        rc = 0;
    };
    try {
        run();
    } catch (const std::exception& e) {
        // The harness throws when nginx cannot start; the folder still goes.
        std::fprintf(stderr, "bench_delta_update: %s\n", e.what());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
