// How long the scan of an old copy takes against a full SHA-256 verify of the same size, in the same run.
//
//   bench_delta_scan [MIB]      (MIB defaults to 1024)
//
// The new file is the old one (random data, like a compressed model archive) with 1 % of its bytes
// changed in 20 places, 100 KiB inserted near the start and 100 KiB removed near the end. Both files lie
// in a fresh temporary folder and stay in the page cache, so every figure measures computing, not the
// disk; the folder is removed at the end.
//
// Baselines: `openssl dgst -sha256` of the new file as a whole process, and this system's own hashFile.
// The scan is timed with one thread and with the default count; the ratio is to the faster baseline.
// Memory: the peak resident size during the scan beyond the size just before it (the map already
// built), read from /proc/self/status after resetting the peak. Last, the scan of an old copy that shares
// nothing with the new file: the rolling checksum's own cost, with no block to skip; and a file of zeros,
// where every offset's weak sum is that of a block already found.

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
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/file_io.h"
#include "content/block_map.h"
#include "content/engine.h"

extern char** environ;

namespace {

using namespace zarvek;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A field of /proc/self/status in KiB.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// Writing 5 there resets the peak resident size to the current one.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    void fill(char* data, std::size_t n) {
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(data + i, &v, 8);
        }
        for (std::size_t i = n - n % 8; i < n; ++i) {
            data[i] = static_cast<char>(next());
        }
    }

  private:
    std::uint64_t state_;
};

bool writeRandom(const fs::path& path, std::int64_t size, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary);
    Random random(seed);
    std::vector<char> chunk(4 << 20);
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(chunk.size())) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, std::ssize(chunk)));
        random.fill(chunk.data(), n);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
    }
    return static_cast<bool>(out);
}

struct Edit {
    std::int64_t at = 0;        // offset in the old file
    std::int64_t removed = 0;   // bytes of the old file left out from `at`
    std::int64_t inserted = 0;  // new random bytes put in at `at`
};

// Writes the new file from the old one and the edits (sorted, apart); returns the bytes that are new.
std::int64_t writeEdited(const fs::path& from, const fs::path& to, std::vector<Edit> edits) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    Random random(99);
    std::vector<char> chunk(4 << 20);
    auto copy = [&](std::int64_t n) {
        while (n > 0) {
            const auto step = static_cast<std::size_t>(std::min<std::int64_t>(n, std::ssize(chunk)));
            in.read(chunk.data(), static_cast<std::streamsize>(step));
            out.write(chunk.data(), static_cast<std::streamsize>(step));
            n -= static_cast<std::int64_t>(step);
        }
    };
    std::int64_t position = 0;
    std::int64_t fresh = 0;
    for (const Edit& e : edits) {
        copy(e.at - position);
        in.seekg(e.removed, std::ios::cur);
        position = e.at + e.removed;
        std::vector<char> inserted(static_cast<std::size_t>(e.inserted));
        random.fill(inserted.data(), inserted.size());
        out.write(inserted.data(), std::ssize(inserted));
        fresh += e.inserted;
    }
    in.seekg(0, std::ios::end);
    const std::int64_t end = in.tellg();
    in.seekg(position);
    copy(end - position);
    return fresh;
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
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = seconds(Steady::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    if (mib < 16) {
        std::fprintf(stderr, "usage: bench_delta_scan [MIB >= 16]\n");
        return 2;
    }
    const std::int64_t size = mib << 20;
    std::string pattern = (fs::temp_directory_path() / "bench-delta-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path oldPath = dir / "gta3.img.old";
    const fs::path newPath = dir / "gta3.img";
    int rc = 0;
    {
        if (!writeRandom(oldPath, size, 1)) {
            std::fprintf(stderr, "cannot write %s\n", oldPath.string().c_str());
            fs::remove_all(dir);
            return 1;
        }
        // 1 % of the bytes in 20 changed places spread over the file, 100 KiB inserted near the start and
        // 100 KiB removed near the end.
        std::vector<Edit> edits;
        edits.push_back({1 << 20, 0, 100 << 10});
        const std::int64_t changeLength = size / 100 / 20;
        for (int i = 0; i < 20; ++i) {
            const std::int64_t at = size / 22 * (i + 1) + 12345;
            edits.push_back({at, changeLength, changeLength});
        }
        edits.push_back({size - (8 << 20), 100 << 10, 0});
        const std::int64_t fresh = writeEdited(oldPath, newPath, edits);

        const auto cancel = CancelToken::none();
        // Warm the page cache for both files, so no figure below waits for the disk.
        (void)runOpenssl(oldPath);  // its time is not a figure: it only reads the file into the cache
        const double openssl = runOpenssl(newPath);
        auto start = Steady::now();
        auto hash = hashFile(cancel, newPath, {});
        const double ours = seconds(Steady::now() - start);

        start = Steady::now();
        auto map = BuildBlockMap(cancel, newPath);
        const double buildTime = seconds(Steady::now() - start);
        if (!hash || !map) {
            std::fprintf(stderr, "hashing failed\n");
            fs::remove_all(dir);
            return 1;
        }
        const auto mapBytes = static_cast<std::int64_t>(EncodeBlockMap(*map).size());

        fmt::print("file: {} MiB, block {} KiB, {} blocks, map {} bytes ({:.3f} % of the file)\n", mib,
                   map->BlockSize >> 10, map->blocks(), mapBytes, 100.0 * mapBytes / map->FileSize);
        fmt::print("baseline  openssl dgst -sha256 of the new file: {:.3f} s\n", openssl);
        fmt::print("baseline  hashFile of the new file:             {:.3f} s\n", ours);
        fmt::print("          map built from the new file:          {:.3f} s\n", buildTime);
        const double baseline = openssl > 0 ? std::min(openssl, ours) : ours;

        for (int threads : {1, 0}) {
            auto old = File::openRead(oldPath);
            if (!old) {
                rc = 1;
                break;
            }
            const long before = statusKiB("VmRSS");
            const bool peakReset = resetPeak();
            start = Steady::now();
            std::int64_t read = 0;
            auto plan = ScanOldCopy(
                cancel, *old, *map, [&](std::int64_t n) { read += n; }, ScanOptions{threads});
            const double scan = seconds(Steady::now() - start);
            const long peak = statusKiB("VmHWM");
            if (!plan) {
                std::fprintf(stderr, "scan failed: %s\n", plan.error().text().c_str());
                rc = 1;
                break;
            }
            std::int64_t missing = 0;
            const auto runs = MissingRuns(*map, *plan);
            for (const auto& r : runs) {
                missing += r.End - r.Begin;
            }
            const std::int64_t changed = fresh;
            fmt::print(
                "scan      threads {}: {:.3f} s, {:.2f} x the verify; read {} MiB; peak memory beyond the "
                "map "
                "{}\n",
                threads == 0 ? std::string("default") : std::to_string(threads), scan, scan / baseline,
                read >> 20, peakReset ? fmt::format("{:.1f} MiB", (peak - before) / 1024.0) : "unknown");
            fmt::print(
                "          reused {} MiB, to fetch {} KiB in {} runs; new bytes {} KiB; "
                "(to fetch + map) / (new bytes + map) = {:.3f}\n",
                plan->ReusedBytes >> 20, missing >> 10, runs.size(), changed >> 10,
                static_cast<double>(missing + mapBytes) / static_cast<double>(changed + mapBytes));
        }

        // The worst case: an old copy that shares nothing, so the window slides over every byte.
        const fs::path unrelatedPath = dir / "unrelated.img";
        if (rc == 0 && writeRandom(unrelatedPath, size, 2)) {
            (void)runOpenssl(unrelatedPath);  // only reads the file into the page cache
            auto unrelated = File::openRead(unrelatedPath);
            if (unrelated) {
                start = Steady::now();
                auto plan = ScanOldCopy(cancel, *unrelated, *map);
                const double scan = seconds(Steady::now() - start);
                fmt::print(
                    "scan      an unrelated old copy, default threads: {:.3f} s, {:.2f} x the verify; "
                    "reused {} bytes\n",
                    scan, scan / baseline, plan ? plan->ReusedBytes : -1);
            }
        }
        // Content that repeats (zeros, padding): every offset has the weak sum of a block already found.
        if (rc == 0) {
            std::error_code gone;
            fs::remove(unrelatedPath, gone);
            const fs::path zerosPath = dir / "zeros.img";
            {
                std::ofstream zeros(zerosPath, std::ios::binary);
                zeros.seekp(size - 1);
                zeros.put('\0');
            }
            auto zerosMap = BuildBlockMap(cancel, zerosPath);
            auto zeros = File::openRead(zerosPath);
            if (zerosMap && zeros) {
                start = Steady::now();
                auto plan = ScanOldCopy(cancel, *zeros, *zerosMap);
                const double scan = seconds(Steady::now() - start);
                fmt::print(
                    "scan      a file of zeros against its own map: {:.3f} s, {:.2f} x the verify; reused {} "
                    "MiB\n",
                    scan, scan / baseline, plan ? plan->ReusedBytes >> 20 : -1);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
