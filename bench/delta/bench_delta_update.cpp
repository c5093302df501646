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

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "support/nginx.h"

extern char** environ;

namespace {

using namespace zarvek;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kPath = "models/gta3.img";
constexpr double kLimitBytesPerSecond = 100e6 / 8;  // 100 Mbit/s

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Fast random bytes (splitmix64): the generator must not be what the benchmark waits for.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    void fill(char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8) {
            state_ += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = state_;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            z ^= z >> 31;
            std::memcpy(data + i, &z, std::min<std::size_t>(8, n - i));
        }
    }

  private:
    std::uint64_t state_;
};

struct Edit {
    std::int64_t at = 0;        // offset in the old file
    std::int64_t removed = 0;   // bytes of the old file left out from `at`
    std::int64_t inserted = 0;  // new random bytes put in at `at`
};

// Writes the old file and the new one made from it by the edits (sorted, apart); returns the new bytes.
std::int64_t writeFiles(const fs::path& oldPath, const fs::path& newPath, std::int64_t size,
                        const std::vector<Edit>& edits) {
    std::vector<char> old(static_cast<std::size_t>(size));
    Random(1).fill(old.data(), old.size());
    std::ofstream(oldPath, std::ios::binary).write(old.data(), std::ssize(old));
    std::ofstream out(newPath, std::ios::binary);
    Random random(99);
    std::int64_t position = 0;
    std::int64_t fresh = 0;
    for (const Edit& e : edits) {
        out.write(old.data() + position, e.at - position);
        std::vector<char> inserted(static_cast<std::size_t>(e.inserted));
        random.fill(inserted.data(), inserted.size());
        out.write(inserted.data(), std::ssize(inserted));
        position = e.at + e.removed;
        fresh += e.inserted;
    }
    out.write(old.data() + position, size - position);
    return out ? fresh : -1;
}

double runOpenssl(const fs::path& file) {
    const std::string name = file.string();
    char* argv[] = {const_cast<char*>("openssl"), const_cast<char*>("dgst"), const_cast<char*>("-sha256"),
                    const_cast<char*>(name.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Steady::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = seconds(Steady::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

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

// One update of the game folder's old copy to the build, after the old copy was put back.
Update update(const fs::path& pristine, const fs::path& game, const Manifest& m, const std::string& filesURL,
              Limiter* limit) {
    std::error_code ec;
    fs::remove_all(game, ec);
    fs::create_directories(game / "models");
    fs::copy_file(pristine, game / kPath, ec);
    if (ec) {
        std::fprintf(stderr, "cannot put the old copy back: %s\n", ec.message().c_str());
        return {};
    }
    // What the set-up wrote goes to the disk now, not during the update's flush before the index save.
    ::sync();
    HttpClient client;
    Engine e;
    e.Dir = game;
    e.Man = m;
    e.FilesURL = filesURL;
    e.Client = &client;
    e.Limit = limit;
    const auto start = Steady::now();
    Status done = e.Download(CancelToken::none(), m.Files);
    Update out;
    out.seconds = seconds(Steady::now() - start);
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
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (mib < 16 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_delta_update [MIB >= 16] [ROUNDS >= 1]\n");
        return 2;
    }
    const std::int64_t size = mib << 20;
    std::string pattern = (fs::temp_directory_path() / "bench-delta-update-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path site = dir / "site";
    const fs::path pristine = dir / "gta3.img.old";
    const fs::path newPath = site / "game" / kPath;
    const fs::path game = dir / "game";
    int rc = 1;
    auto run = [&] {
        fs::create_directories(newPath.parent_path());
        std::vector<Edit> edits;
        edits.push_back({1 << 20, 0, 100 << 10});
        const std::int64_t changeLength = size / 100 / 20;
        for (int i = 0; i < 20; ++i) {
            edits.push_back({size / 22 * (i + 1) + 12345, changeLength, changeLength});
        }
        edits.push_back({size - (8 << 20), 100 << 10, 0});
        const std::int64_t fresh = writeFiles(pristine, newPath, size, edits);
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
            hashes.push_back(seconds(Steady::now() - start));
        }
        const double openssl = median(openssls);
        const double ours = median(hashes);

        testing::NginxOptions options;
        options.root = site;
        testing::Nginx nginx(options);
        const std::string filesURL = nginx.url("/game/");

        std::vector<double> frees;
        std::vector<double> saves;
        std::int64_t received = 0;
        for (int r = 0; r < rounds; ++r) {
            const Update free = update(pristine, game, m, filesURL, nullptr);
            if (!free.ok) {
                return;
            }
            frees.push_back(free.seconds);
            saves.push_back(free.indexSave);
            received = free.received;
        }
        Limiter limiter;
        limiter.SetRate(kLimitBytesPerSecond);
        const Update limited = update(pristine, game, m, filesURL, &limiter);
        if (!limited.ok) {
            return;
        }
        const double freeTime = median(frees);
        const double saveTime = median(saves);
        const auto mapSize = static_cast<std::int64_t>(mapBytes.size());
        const double full = static_cast<double>(m.Files[0].Size) / kLimitBytesPerSecond;
        fmt::print("file: {} MiB, block {} KiB, map {} bytes; new bytes {} KiB\n", mib, map->BlockSize >> 10,
                   mapSize, fresh >> 10);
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
