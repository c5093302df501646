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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/file_io.h"
#include "content/block_map.h"
#include "content/engine.h"
#include "delta_bench.h"

namespace {

using namespace zarvek;
using namespace zarvek::bench;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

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

struct TimedScan {
    double seconds = -1;
    std::int64_t reused = -1;  // -1 where the scan failed
};

// One scan of the old copy at `oldPath` with the default thread count, timed.
TimedScan timedScan(const CancelToken& cancel, const fs::path& oldPath, const BlockMap& map) {
    auto old = File::openRead(oldPath);
    if (!old) {
        return {};
    }
    const auto start = Steady::now();
    auto plan = ScanOldCopy(cancel, *old, map);
    return {elapsedSince(start), plan ? plan->ReusedBytes : -1};
}

}  // namespace

int main(int argc, char** argv) {
    const auto files = sizeAndFolder(argc, argv, "bench_delta_scan");
    if (!files) {
        return 2;
    }
    const std::int64_t size = files->size;
    const fs::path dir = files->dir;
    const fs::path oldPath = dir / "gta3.img.old";
    const fs::path newPath = dir / "gta3.img";
    int rc = 0;
    {
        if (!writeRandom(oldPath, size, 1)) {
            std::fprintf(stderr, "cannot write %s\n", oldPath.string().c_str());
            fs::remove_all(dir);
            return 1;
        }
        const std::int64_t fresh = writeEdited(oldPath, newPath, updateEdits(size));
        if (fresh < 0) {
            std::fprintf(stderr, "cannot write %s\n", newPath.string().c_str());
            fs::remove_all(dir);
            return 1;
        }

        const auto cancel = CancelToken::none();
        // Warm the page cache for both files, so no figure below waits for the disk.
        (void)runOpenssl(oldPath);  // its time is not a figure: it only reads the file into the cache
        const double openssl = runOpenssl(newPath);
        auto start = Steady::now();
        auto hash = hashFile(cancel, newPath, {});
        const double ours = elapsedSince(start);

        start = Steady::now();
        auto map = BuildBlockMap(cancel, newPath);
        const double buildTime = elapsedSince(start);
        if (!hash || !map) {
            std::fprintf(stderr, "hashing failed\n");
            fs::remove_all(dir);
            return 1;
        }
        const auto mapBytes = static_cast<std::int64_t>(EncodeBlockMap(*map).size());

        fmt::print("file: {} MiB, block {} KiB, {} blocks, map {} bytes ({:.3f} % of the file)\n", size >> 20,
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
            const double scan = elapsedSince(start);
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
            if (const TimedScan scan = timedScan(cancel, unrelatedPath, *map); scan.seconds >= 0) {
                fmt::print(
                    "scan      an unrelated old copy, default threads: {:.3f} s, {:.2f} x the verify; "
                    "reused {} bytes\n",
                    scan.seconds, scan.seconds / baseline, scan.reused);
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
            const TimedScan scan = zerosMap ? timedScan(cancel, zerosPath, *zerosMap) : TimedScan{};
            if (scan.seconds >= 0) {
                fmt::print(
                    "scan      a file of zeros against its own map: {:.3f} s, {:.2f} x the verify; reused {} "
                    "MiB\n",
                    scan.seconds, scan.seconds / baseline, scan.reused >= 0 ? scan.reused >> 20 : -1);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
