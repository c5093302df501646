// Benchmarks of the content engine, each against a baseline measured in the same run:
//   check     Check of an unchanged folder with a current index vs a single-threaded lstat walk
//   verify    a full verification of files in the page cache vs one `openssl dgst -sha256` process
//   download  downloads from a local web server vs curl (and aria2c for the small files)
// Sizes are flags, so a quick run is possible:
//   bench_engine check --files 300000
//   bench_engine verify --mib 2048 --files 64
//   bench_engine download --small 2000 --small-kib 256 --large-mib 1024 --server "zarvek-devsite ..."

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/crypto.h"
#include "base/http.h"
#include "cli/cli.h"
#include "content/engine.h"
#include "content/manifest.h"
#include "static_server.h"

namespace {

using namespace zarvek;
using Clock = std::chrono::steady_clock;

// The steady clock can't be set back, so a change of the system time in the middle of a run
// doesn't distort a measurement. The result is in seconds with a fraction.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Holds flag values as text under their full names, dashes included ("--mib"). Each benchmark
// gives its own fallback when it reads a flag, so one flag can have different defaults: "--files"
// is 300000 in benchCheck and 64 in benchVerify. That works only while a flag that was not given
// is absent from the map, which main ensures after parsing.
struct Args {
    std::map<std::string, std::string> values;
    long long number(const std::string& name, long long fallback) const {
        auto it = values.find(name);
        return it == values.end() ? fallback : std::atoll(it->second.c_str());
    }
    std::string text(const std::string& name, std::string fallback = "") const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

// A scratch folder under the system's temporary folder, removed at the end.
struct Scratch {
    std::filesystem::path path;
    // mkdtemp replaces the six X characters inside the buffer it is given, so the pattern has to
    // be a writable string, and the path is taken from it only after the call.
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zarvek-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
    }
    ~Scratch() {
        // The error_code overload reports a failed removal through ec; the throwing one would end
        // the program if it failed inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void writeFile(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Content comes from a generator with a fixed seed in each benchmark, so every run of the program
// works on the same bytes. Eight bytes are written per step and the last step is cut to what is
// left: for n = 66 the step at i = 64 copies 2 bytes.
std::string randomBytes(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return s;
}

// A game-like tree: folders of folders with a few hundred files each.
std::string smallPath(long long i) {
    // A subfolder holds 200 files and a top folder holds ten subfolders. File 12345 gives 12345 /
    // 2000 = 6 and 61 % 10 = 1, so its path is data006/sub01/file0012345.dat.
    return fmt::format("data{:03}/sub{:02}/file{:07}.dat", i / 2000, (i / 200) % 10, i);
}

// The ratio is the engine's figure divided by the baseline's, so its good direction depends on the
// unit: below 1 is a win for times, above 1 for MiB/s. The aim is only printed next to it; missing
// it doesn't change the exit code.
void printRatio(const char* what, double ours, double baseline, const char* unit, const char* aim) {
    std::printf("%s: engine %.3f %s, baseline %.3f %s, ratio %.2f (%s)\n", what, ours, unit, baseline, unit,
                ours / baseline, aim);
    // Makes each result appear at once, even when stdout goes to a pipe or a file, since the next
    // measurement can take minutes.
    std::fflush(stdout);
}

// Builds the tree and its manifest together, runs one full check that creates the index, then
// times rounds of a normal check against a bare lstat of the same paths. Every figure is the best
// of the rounds. The benchmark fails if a round shows that the engine did other work than the one
// being measured.
int benchCheck(const Args& args) {
    const long long files = args.number("--files", 300000);
    const int rounds = static_cast<int>(args.number("--rounds", 3));
    Scratch scratch;
    std::filesystem::path game = scratch.path / "game";
    std::mt19937_64 rng(1);
    Manifest m;
    m.Format = 1;
    m.Version = "1";
    m.Files.reserve(static_cast<std::size_t>(files));
    auto start = Clock::now();
    for (long long i = 0; i < files; ++i) {
        // Sizes cycle through 64 to 256 bytes: file 200 gets 64 + 200 % 193 = 71.
        std::string content = randomBytes(rng, 64 + static_cast<std::size_t>(i % 193));
        std::string path = smallPath(i);
        writeFile(game / path, content);
        m.Files.push_back(MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)});
    }
    std::printf("check: %lld files written in %.1f s\n", files, secondsSince(start));
    {
        Engine e;
        e.Dir = game;
        e.Man = m;
        start = Clock::now();
        // The full check has to come before the rounds, because they measure a folder whose index
        // is already saved. An empty result means that no file needs to be fetched, so the tree on
        // disk matches the manifest.
        auto r = e.Check(CancelToken::none(), CheckMode::Full);
        if (!r || !r->empty()) {
            std::fprintf(stderr, "check: the first full check failed\n");
            return 1;
        }
        std::printf("check: first full check (builds the index) %.2f s, index %.1f MiB\n",
                    secondsSince(start),
                    static_cast<double>(std::filesystem::file_size(indexPath(game))) / 1048576.0);
    }

    // The start values are far above any real time, so the first round replaces them. The minimum
    // is kept because other activity on the machine can only make a round slower.
    double best = 1e9, bestWalk = 1e9, bestLoad = 1e9;
    for (int round = 0; round < rounds; ++round) {
        start = Clock::now();
        // Timed apart from the check below, to show how much of the check's time goes into reading
        // the index.
        Index loaded = LoadIndex(game);
        bestLoad = std::min(bestLoad, secondsSince(start));
        if (loaded.Files.size() != static_cast<std::size_t>(files)) {
            std::fprintf(stderr, "check: the index lost entries\n");
            return 1;
        }

        // One engine per job: the index is loaded, the folder checked, the index saved.
        Engine e;
        e.Dir = game;
        e.Man = m;
        start = Clock::now();
        auto r = e.Check(CancelToken::none());
        double took = secondsSince(start);
        // An empty result alone would also come from a check that hashed every file again.
        // BytesTotal must be 0 as well, which shows that the index was believed and no content was
        // scheduled for hashing.
        if (!r || !r->empty() || e.Progress().BytesTotal != 0) {
            std::fprintf(stderr, "check: an unchanged folder was not trusted\n");
            return 1;
        }
        best = std::min(best, took);

        start = Clock::now();
        // The baseline is the least work that can notice a missing file: one lstat per manifest
        // entry, in manifest order, on one thread. The same string is refilled for each path so
        // that its buffer is reused and the loop measures system calls more than allocations.
        std::string base = game.string() + "/";
        std::string name;
        long long regular = 0;
        for (const MFile& f : m.Files) {
            name.assign(base);
            name.append(f.Path);
            struct ::stat st {};
            if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                ++regular;
            }
        }
        bestWalk = std::min(bestWalk, secondsSince(start));
        // The walk counts as a baseline only if it found every file; failed lookups could take a
        // different time from successful ones.
        if (regular != files) {
            return 1;
        }
    }
    std::printf("check: index load alone %.3f s\n", bestLoad);
    // With 0.60 s for the engine and 0.50 s for the walk the ratio is 1.20, inside the aim.
    printRatio("check of an unchanged folder (time, lower is better)", best, bestWalk, "s", "aim <= 1.50");
    return 0;
}

// Compares throughput on a few large files. The engine may hash several files at once while
// openssl goes through its list in one process, so the expected ratio grows with the number of
// workers.
int benchVerify(const Args& args) {
    const long long mib = args.number("--mib", 2048);
    const long long count = args.number("--files", 64);
    const int rounds = static_cast<int>(args.number("--rounds", 3));
    Scratch scratch;
    std::filesystem::path game = scratch.path / "game";
    std::mt19937_64 rng(2);
    Manifest m;
    m.Format = 1;
    // With the defaults this is 2048 * 1048576 / 64 = 33554432 bytes, or 32 MiB a file. The
    // division rounds down, so the total is computed again below from this size and not from the
    // requested MiB.
    const std::size_t each = static_cast<std::size_t>(mib * 1048576 / count);
    std::string fileList;
    for (long long i = 0; i < count; ++i) {
        std::string content = randomBytes(rng, each);
        std::string path = fmt::format("models/part{:03}.img", i);
        writeFile(game / path, content);
        m.Files.push_back(MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)});
        // The paths go through a shell, so each one is put in single quotes.
        fileList += " '" + (game / path).string() + "'";
    }
    const double bytes = static_cast<double>(each) * static_cast<double>(count);
    // hardware_concurrency may return 0 when the number is not known; it is then taken as 1.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    double bestOurs = 1e9, bestOpenssl = 1e9;
    std::string command = "openssl dgst -sha256" + fileList + " >/dev/null";
    for (int round = 0; round < rounds; ++round) {
        Engine e;
        e.Dir = game;
        e.Man = m;
        auto start = Clock::now();
        // Full mode is asked for in every round, since the index left by an earlier round would
        // otherwise let the check skip the hashing.
        auto r = e.Check(CancelToken::none(), CheckMode::Full);
        double took = secondsSince(start);
        // BytesDone has to equal the total exactly. A run that skipped even one file would look
        // faster than it is.
        if (!r || !r->empty() || e.Progress().BytesDone != static_cast<std::int64_t>(bytes)) {
            std::fprintf(stderr, "verify: the full check did not hash everything\n");
            return 1;
        }
        bestOurs = std::min(bestOurs, took);
        start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "verify: openssl failed\n");
            return 1;
        }
        bestOpenssl = std::min(bestOpenssl, secondsSince(start));
    }
    double ours = bytes / 1048576.0 / bestOurs;
    double theirs = bytes / 1048576.0 / bestOpenssl;
    // This number only serves the printed line and the aim; it is not passed to the engine, so it
    // has to be kept in step with the engine's own choice of hashing workers.
    unsigned workers = std::min(4u, cores);
    std::printf("verify: %lld MiB in %lld files, %u cores, %u hashing workers\n", mib, count, cores, workers);
    printRatio("full verification (MiB/s, higher is better)", ours, theirs, "MiB/s",
               fmt::format("aim >= {:.2f}", 0.9 * workers).c_str());
    return 0;
}

// The manifest is what the engine downloads and the URLs are what curl and aria2c download. Both
// list the same files in the same order.
struct DownloadSet {
    Manifest manifest;
    std::vector<std::string> urls;
};

// Writes `count` files of `size` bytes under the site's folder `prefix`.
DownloadSet makeSite(const std::filesystem::path& site, const std::string& prefix, long long count,
                     std::size_t size, int port, std::mt19937_64& rng) {
    DownloadSet set;
    set.manifest.Format = 1;
    set.manifest.Version = "1";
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

// One engine download: its whole time, and how many index saves it made and how long they took by
// the engine's own counters.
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

Timed engineDownload(HttpClient& client, const DownloadSet& set, const std::filesystem::path& game, int port,
                     Duration saveInterval) {
    // The old copy goes first, so that every file is fetched again, and before settle, so that the
    // deletions are flushed outside the timed part.
    std::filesystem::remove_all(game);
    settle();
    Engine e;
    e.Dir = game;
    e.Man = set.manifest;
    e.FilesURL = fmt::format("http://127.0.0.1:{}/", port);
    // The engine gets a plain pointer, so the client must outlive it. Runs of one benchmark share
    // the client.
    e.Client = &client;
    e.Threads = 8;
    e.SaveInterval = saveInterval;
    auto start = Clock::now();
    auto r = e.Download(CancelToken::none(), set.manifest.Files);
    // Values in braces are evaluated from left to right, so the clock is read before the counters
    // are asked for.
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

CurlTimes curlDownload(const DownloadSet& set, const std::filesystem::path& out) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string config;
    for (std::size_t i = 0; i < set.urls.size(); ++i) {
        // One url and output pair per file. The outputs are flat names such as f0 and f1, so curl
        // needs no folders of its own.
        config += fmt::format("url = \"{}\"\noutput = \"{}/f{}\"\n", set.urls[i], out.string(), i);
    }
    writeFile(out / "curl.cfg", config);
    // The list goes in through a config file, so the command line stays short for thousands of
    // files. Eight parallel transfers match the engine's 8 threads, and --fail turns an HTTP error
    // into a failed run instead of a saved error page.
    std::string command =
        fmt::format("curl -s --fail --parallel --parallel-max 8 -K '{}'", (out / "curl.cfg").string());
    settle();
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    CurlTimes t;
    t.seconds = secondsSince(start);
    // The clock keeps running over this flush: if curl takes 2.0 s and the flush 0.5 s, seconds is
    // 2.0 and durableSeconds is 2.5.
    settle();
    t.durableSeconds = secondsSince(start);
    return t;
}

double aria2Download(const DownloadSet& set, const std::filesystem::path& out) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string list;
    for (std::size_t i = 0; i < set.urls.size(); ++i) {
        // In an aria2 input file the indented line holds options for the URL above it, so the
        // leading spaces are required.
        list += fmt::format("{}\n  out=f{}\n", set.urls[i], i);
    }
    writeFile(out / "aria2.txt", list);
    // One connection per server and eight downloads at a time keep the comparison at eight
    // transfers, as for curl. No space is allocated in advance.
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
    // Ends when aria2c exits; the flush of its files is not counted.
    return secondsSince(start);
}

// Up to three independent parts, each skipped when its count or size is 0; the index part is off
// by default. In the first two the tools take turns within a round, so a slow spell of the machine
// is less likely to hit only one of them.
int benchDownload(const Args& args) {
    const long long small = args.number("--small", 2000);
    const long long smallKib = args.number("--small-kib", 256);
    const long long largeMib = args.number("--large-mib", 1024);
    const long long indexFiles = args.number("--index-files", 0);
    const int rounds = static_cast<int>(args.number("--rounds", 2));
    // Saving every 50 files grows with the square of the count: skip that variant for large counts.
    const bool every50 = args.number("--index-every-50", 1) != 0;
    Scratch scratch;
    std::filesystem::path site = scratch.path / "site";
    // The server has to exist before makeSite, which writes its port into the URLs. It is declared
    // after the scratch folder and so is destroyed before the folder is removed.
    StaticServer server(site);
    std::mt19937_64 rng(3);
    HttpClient client;
    if (small > 0) {
        DownloadSet set =
            makeSite(site, "small", small, static_cast<std::size_t>(smallKib * 1024), server.port(), rng);
        double ours = 1e9, curl = 1e9, curlDurable = 1e9, aria = 1e9;
        for (int i = 0; i < rounds; ++i) {
            ours = std::min(ours, engineDownload(client, set, scratch.path / "game", server.port(),
                                                 std::chrono::seconds(2))
                                      .seconds);
            CurlTimes c = curlDownload(set, scratch.path / "curl");
            curl = std::min(curl, c.seconds);
            curlDurable = std::min(curlDurable, c.durableSeconds);
            aria = std::min(aria, aria2Download(set, scratch.path / "aria2"));
        }
        std::filesystem::remove_all(scratch.path / "curl");
        std::filesystem::remove_all(scratch.path / "aria2");
        // 2000 files of 256 KiB make 500 MiB. Dividing by the shortest time gives the best rate.
        double mib = static_cast<double>(small * smallKib) / 1024.0;
        std::printf("download: %lld files of %lld KiB, 8 workers\n", small, smallKib);
        printRatio("download of small files vs curl --parallel-max 8 (MiB/s, higher is better)", mib / ours,
                   mib / curl, "MiB/s", "aim >= 1.00");
        printRatio("download of small files vs curl --parallel-max 8 then sync (MiB/s, higher is better)",
                   mib / ours, mib / curlDurable, "MiB/s", "aim >= 1.00");
        printRatio("download of small files vs aria2c -j8 (MiB/s, higher is better)", mib / ours, mib / aria,
                   "MiB/s", "aim >= 1.00");
    }
    if (largeMib > 0) {
        DownloadSet set =
            makeSite(site, "large", 1, static_cast<std::size_t>(largeMib) << 20, server.port(), rng);
        double ours = 1e9, curl = 1e9, curlDurable = 1e9;
        for (int i = 0; i < rounds; ++i) {
            ours = std::min(ours, engineDownload(client, set, scratch.path / "game", server.port(),
                                                 std::chrono::seconds(2))
                                      .seconds);
            CurlTimes c = curlDownload(set, scratch.path / "curl");
            curl = std::min(curl, c.seconds);
            curlDurable = std::min(curlDurable, c.durableSeconds);
        }
        // The large copies are deleted before the index part, which needs room for its own files.
        std::filesystem::remove_all(scratch.path / "curl");
        std::filesystem::remove_all(scratch.path / "game");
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
        // Both runs download the same set and differ only in SaveInterval; a zero interval sets no
        // minimum time between saves.
        for (auto [label, interval] :
             {std::pair{"every 50 files", Duration::zero()},
              std::pair{"every 50 files, at most every 2 s", Duration(std::chrono::seconds(2))}}) {
            if (interval == Duration::zero() && !every50) {
                continue;
            }
            Timed t = engineDownload(client, set, scratch.path / "game", server.port(), interval);
            // The share is save time over total time: 1.5 s of saves in a 30 s run prints as 5%.
            std::printf("download of %lld files, index saved %s: %.1f s, %d saves taking %.1f s (%.0f%%)\n",
                        indexFiles, label, t.seconds, t.saves, t.saveSeconds,
                        100.0 * t.saveSeconds / t.seconds);
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App program("Замеры движка загрузки против простых инструментов в том же запуске.", "bench_engine");
    zarvek::cli::prepare(program);
    std::string what;
    program.add_option("what", what, "check, verify, download или all")
        ->type_name("ЗАМЕР")
        ->required()
        ->check(zarvek::cli::oneOf({"check", "verify", "download", "all"}));
    Args args;
    const std::pair<const char*, const char*> numbers[] = {
        {"--files", "число файлов (check: 300000, verify: 64)"},
        {"--rounds", "число повторов (3; download: 2)"},
        {"--mib", "объём verify в МиБ (2048)"},
        {"--small", "число малых файлов download (2000)"},
        {"--small-kib", "размер малого файла в КиБ (256)"},
        {"--large-mib", "размер большого файла в МиБ (1024)"},
        {"--index-files", "файлов в индексе при замере его сохранений (0: без замера)"},
        {"--index-every-50", "1: замерять и сохранение каждые 50 файлов (1)"},
    };
    for (const auto& [name, description] : numbers) {
        // The option is bound to the string inside the map. Adding further keys to a std::map
        // doesn't move existing values, so the earlier bindings stay valid while the loop goes on.
        program.add_option(name, args.values[name], description)->type_name("N")->check(CLI::Number);
    }
    if (auto exit = zarvek::cli::parse(program, argc, argv)) {
        return *exit;
    }
    for (const auto& [name, description] : numbers) {
        // Binding created an empty entry for every flag, and number() would read an empty text as
        // 0. Removing the flags that were not given brings back each benchmark's fallback. With
        // "all", a given --files or --rounds applies to every benchmark that reads it.
        if (program.count(name) == 0) {
            args.values.erase(name);
        }
    }
    // The codes are combined, so a benchmark that returns an error doesn't keep the next ones from
    // running, yet the program still ends with a failure.
    int rc = 0;
    if (what == "check" || what == "all") {
        rc |= benchCheck(args);
    }
    if (what == "verify" || what == "all") {
        rc |= benchVerify(args);
    }
    if (what == "download" || what == "all") {
        rc |= benchDownload(args);
    }
    return rc;
}
