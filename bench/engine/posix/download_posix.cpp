// The download benchmark, Linux only (download.h).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/crypto.h"
#include "base/http.h"
#include "content/engine.h"
#include "content/manifest.h"
#include "download.h"
#include "posix/static_server.h"

namespace zarvek::bench {

namespace {

// Both lists have the same order: urls[i] serves manifest.Files[i]. The engine works from the
// manifest and a base address, curl and aria2c from the full addresses.
struct DownloadSet {
    Manifest manifest;
    std::vector<std::string> urls;
};

// Writes `count` files of `size` bytes under the site's folder `prefix`.
DownloadSet makeSite(const std::filesystem::path& site, const std::string& prefix, long long count,
                     std::size_t size, int port, std::mt19937_64& rng) {
    DownloadSet set;
    set.manifest.Format = 1;
    // Moved in rather than assigned from the literal: g++ 12 at -O2 warns falsely (-Wrestrict) on that.
    set.manifest.Version = std::string(1, '1');
    // Several files are spread over fifty folders, so i = 123 under "small" becomes
    // small/d23/f000123.bin. A single file lies directly in the site as `prefix`.bin, the name by
    // which benchDownload later removes the large one.
    for (long long i = 0; i < count; ++i) {
        std::string content = randomBytes(rng, size);
        std::string path =
            count == 1 ? prefix + ".bin" : fmt::format("{}/d{:02}/f{:06}.bin", prefix, i % 50, i);
        writeFile(site / path, content);
        set.manifest.Files.push_back(
            MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)});
        set.urls.push_back(fmt::format("http://127.0.0.1:{}/{}", port, path));
    }
    return set;
}

struct Timed {
    double seconds = 0;
    int saves = 0;
    double saveSeconds = 0;
};

// Every timed run starts with no other program's data waiting to be written, so a flush that a run makes
// pays for that run's own files only.
void settle() {
    if (std::system("sync") != 0) {
        std::exit(1);
    }
}

// One timed download into an empty folder, with the engine's own count and time of index saves. A
// failure ends the process, so a returned time belongs to a complete download.
Timed engineDownload(HttpClient& client, const DownloadSet& set, const std::filesystem::path& game, int port,
                     Duration saveInterval) {
    // Deleting comes before settle, so the writes it causes are flushed outside the timed span
    // too.
    std::filesystem::remove_all(game);
    settle();
    Engine e;
    e.Dir = game;
    e.Man = set.manifest;
    e.FilesURL = fmt::format("http://127.0.0.1:{}/", port);
    e.Client = &client;
    // The same parallelism as curl's --parallel-max 8 and aria2c's -j8; change all three together
    // or the ratios no longer compare like with like.
    e.Threads = 8;
    e.SaveInterval = saveInterval;
    auto start = Clock::now();
    auto r = e.Download(CancelToken::none(), set.manifest.Files);
    // Values in braces are evaluated from left to right, so the clock is read before the counters
    // are fetched.
    Timed t{secondsSince(start), e.indexSaves(), std::chrono::duration<double>(e.indexSaveTime()).count()};
    if (!r) {
        std::fprintf(stderr, "download failed: %s\n", r.error().text().c_str());
        std::exit(1);
    }
    return t;
}

struct CurlTimes {
    double seconds = 0;         // until curl ended
    double durableSeconds = 0;  // until its files were on disk too
};

// Fetches the set with one curl process, which reads its addresses from a config file, so
// thousands of them need not fit on a command line.
CurlTimes curlDownload(const DownloadSet& set, const std::filesystem::path& out) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string config;
    for (std::size_t i = 0; i < set.urls.size(); ++i) {
        // Outputs are numbered f0, f1 and so on in one flat folder, so curl has no subfolders to
        // make.
        config += fmt::format("url = \"{}\"\noutput = \"{}/f{}\"\n", set.urls[i], out.string(), i);
    }
    writeFile(out / "curl.cfg", config);
    std::string command =
        fmt::format("curl -s --fail --parallel --parallel-max 8 -K '{}'", (out / "curl.cfg").string());
    settle();
    auto start = Clock::now();
    // Because of --fail an HTTP error gives a failing exit status instead of a saved error page,
    // and so cannot pass for a fast download.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    CurlTimes t;
    t.seconds = secondsSince(start);
    // This flush lies inside the measured span on purpose. If curl takes 1.2 s and the flush 0.5
    // s, `seconds` is 1.2 and `durableSeconds` 1.7.
    settle();
    t.durableSeconds = secondsSince(start);
    return t;
}

double aria2Download(const DownloadSet& set, const std::filesystem::path& out) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string list;
    for (std::size_t i = 0; i < set.urls.size(); ++i) {
        // In an aria2c input file an indented line is an option of the address above it, so the
        // leading spaces must stay.
        list += fmt::format("{}\n  out=f{}\n", set.urls[i], i);
    }
    writeFile(out / "aria2.txt", list);
    // One connection per server for each of eight parallel downloads, and no space allocated
    // ahead. The time ends when aria2c exits; no flush is added as it is for curl.
    std::string command = fmt::format(
        "aria2c -q -j8 -x1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false -d '{}' "
        "-i '{}'",
        out.string(), (out / "aria2.txt").string());
    settle();
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "aria2c failed\n");
        std::exit(1);
    }
    return secondsSince(start);
}

}  // namespace

// Runs up to three parts against one local server: many small files, one large file, and the cost
// of index saves. A size or count of 0 skips its part, and the last part is off unless
// --index-files is given.
int benchDownload(const Args& args) {
    const long long small = args.number("--small", 2000);
    const long long smallKib = args.number("--small-kib", 256);
    const long long largeMib = args.number("--large-mib", 1024);
    const long long indexFiles = args.number("--index-files", 0);
    const int rounds = static_cast<int>(args.number("--rounds", 2));
    // Saving every 50 files grows with the square of the count: skip that variant for large counts.
    const bool every50 = args.number("--index-every-50", 1) != 0;
    cli::ScratchFolder scratch = scratchOrExit();
    std::filesystem::path site = scratch.path() / "site";
    // The site folder need not exist yet, as the server opens files only on request. Declared
    // after `scratch` and before `client`, the server is destroyed after the client, and its
    // threads are joined before the scratch object goes.
    StaticServer server(site);
    std::mt19937_64 rng(3);
    HttpClient client;
    if (small > 0) {
        DownloadSet set =
            makeSite(site, "small", small, static_cast<std::size_t>(smallKib * 1024), server.port(), rng);
        double ours = 1e9, curl = 1e9, curlDurable = 1e9, aria = 1e9;
        for (int i = 0; i < rounds; ++i) {
            // The three programs take turns within a round, so a slow spell of the machine is less
            // likely to hit just one of them. Each keeps its best time.
            ours = std::min(ours, engineDownload(client, set, scratch.path() / "game", server.port(),
                                                 std::chrono::seconds(2))
                                      .seconds);
            CurlTimes c = curlDownload(set, scratch.path() / "curl");
            curl = std::min(curl, c.seconds);
            curlDurable = std::min(curlDurable, c.durableSeconds);
            aria = std::min(aria, aria2Download(set, scratch.path() / "aria2"));
        }
        // Makes room for the large file. The game folder may stay, as engineDownload clears it
        // before each run.
        std::filesystem::remove_all(scratch.path() / "curl");
        std::filesystem::remove_all(scratch.path() / "aria2");
        // KiB to MiB: 2000 files of 256 KiB are 500 MiB, which at 2.5 s prints as 200 MiB/s.
        double mib = static_cast<double>(small * smallKib) / 1024.0;
        std::printf("download: %lld files of %lld KiB, 8 workers\n", small, smallKib);
        printRatio("download of small files vs curl --parallel-max 8 (MiB/s, higher is better)", mib / ours,
                   mib / curl, "MiB/s", "aim >= 1.00");
        // The engine's figure is the same as in the line above; only the baseline now includes the
        // flush to disk.
        printRatio("download of small files vs curl --parallel-max 8 then sync (MiB/s, higher is better)",
                   mib / ours, mib / curlDurable, "MiB/s", "aim >= 1.00");
        printRatio("download of small files vs aria2c -j8 (MiB/s, higher is better)", mib / ours, mib / aria,
                   "MiB/s", "aim >= 1.00");
    }
    if (largeMib > 0) {
        // The shift turns MiB into bytes: 1024 becomes 1073741824. The content is built in memory
        // as a whole before it is written.
        DownloadSet set =
            makeSite(site, "large", 1, static_cast<std::size_t>(largeMib) << 20, server.port(), rng);
        double ours = 1e9, curl = 1e9, curlDurable = 1e9;
        for (int i = 0; i < rounds; ++i) {
            ours = std::min(ours, engineDownload(client, set, scratch.path() / "game", server.port(),
                                                 std::chrono::seconds(2))
                                      .seconds);
            CurlTimes c = curlDownload(set, scratch.path() / "curl");
            curl = std::min(curl, c.seconds);
            curlDurable = std::min(curlDurable, c.durableSeconds);
        }
        std::filesystem::remove_all(scratch.path() / "curl");
        std::filesystem::remove_all(scratch.path() / "game");
        std::filesystem::remove_all(site / "large.bin");
        double mib = static_cast<double>(largeMib);
        std::printf("download: one file of %lld MiB\n", largeMib);
        printRatio("download of one large file vs curl (MiB/s, higher is better)", mib / ours, mib / curl,
                   "MiB/s", "aim >= 1.00");
        printRatio("download of one large file vs curl then sync (MiB/s, higher is better)", mib / ours,
                   mib / curlDurable, "MiB/s", "aim >= 1.00");
    }
    if (indexFiles > 0) {
        // A fresh install of many tiny files: how much of it goes into rewriting the index.
        DownloadSet set = makeSite(site, "many", indexFiles, 512, server.port(), rng);
        for (auto [label, interval] :
             {std::pair{"every 50 files", Duration::zero()},
              std::pair{"every 50 files, at most every 2 s", Duration(std::chrono::seconds(2))}}) {
            // --index-every-50 0 drops only the variant without a time limit; the one with the 2 s
            // interval still runs.
            if (interval == Duration::zero() && !every50) {
                continue;
            }
            Timed t = engineDownload(client, set, scratch.path() / "game", server.port(), interval);
            // The share is save time over the whole run: 3 s of saves in 12 s prints 25%.
            std::printf("download of %lld files, index saved %s: %.1f s, %d saves taking %.1f s (%.0f%%)\n",
                        indexFiles, label, t.seconds, t.saves, t.saveSeconds,
                        100.0 * t.saveSeconds / t.seconds);
            std::fflush(stdout);
        }
    }
    // Failed downloads end the process before this point, so reaching it means that every run that
    // was started succeeded.
    return 0;
}

}  // namespace zarvek::bench
