// Benchmarks of the content engine, each against a baseline measured in the same run (baselines.h):
//   check     Check of an unchanged folder with a current index vs a single-threaded metadata walk
//   verify    a full verification of files in the page cache vs a plain one-process SHA-256 of them
//   download  downloads from a local web server vs curl (and aria2c for the small files); Linux only
// Sizes are flags, so a quick run is possible:
//   bench_engine check --files 300000
//   bench_engine verify --mib 2048 --files 64
//   bench_engine download --small 2000 --small-kib 256 --large-mib 1024
// The Windows build runs from Linux through Wine (WINEDEBUG=-all wine .../bench_engine.exe check); its
// figures are set beside the Linux build's figures of the same machine by hand.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/crypto.h"
#include "base/file.h"
#include "baselines.h"
#include "bench_support.h"
#include "cli/cli.h"
#include "content/engine.h"
#include "content/manifest.h"
#include "download.h"

namespace zarvek::bench {

namespace {

// A game-like tree: folders of folders with a few hundred files each.
std::string smallPath(long long i) {
    // Ten `sub` folders of 200 files make one `data` folder of 2000: i = 4321 gives
    // data002/sub01/file0004321.dat. The widths are minimums, so a larger i only lengthens the
    // name, and as i itself is in it no two paths are the same.
    return fmt::format("data{:03}/sub{:02}/file{:07}.dat", i / 2000, (i / 200) % 10, i);
}

// Builds the tree and its manifest, lets one full check write the index, then times three things
// in each round: loading the index, a check that relies on it, and the plain walk. Each keeps its
// shortest time. An unexpected result ends the benchmark with 1, as a time for work not done would
// mean nothing.
int benchCheck(const Args& args) {
    const long long files = args.number("--files", 300000);
    const int rounds = static_cast<int>(args.number("--rounds", 3));
    cli::ScratchFolder scratch = scratchOrExit();
    std::filesystem::path game = scratch.path() / "game";
    std::mt19937_64 rng(1);
    Manifest m;
    m.Format = 1;
    m.Version = "1";
    m.Files.reserve(static_cast<std::size_t>(files));
    auto start = Clock::now();
    for (long long i = 0; i < files; ++i) {
        // Sizes run from 64 to 256 bytes and start over after 193 files: i = 192 gives 256, i =
        // 193 gives 64 again.
        std::string content = randomBytes(rng, 64 + static_cast<std::size_t>(i % 193));
        std::string path = smallPath(i);
        writeFile(game / path, content);
        // The hash comes from the bytes in memory, not from the file. writeFile reports no error,
        // so a bad write first shows in the full check below.
        m.Files.push_back(MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)});
    }
    std::printf("check: %lld files written in %.1f s\n", files, secondsSince(start));
    {
        // The block ends this engine before the rounds, so they cannot reuse what it holds in
        // memory and depend on the index it left on disk.
        Engine e;
        e.Dir = game;
        e.Man = m;
        start = Clock::now();
        auto r = e.Check(CancelToken::none(), CheckMode::Full);
        if (!r || !r->empty()) {
            std::fprintf(stderr, "check: the first full check failed\n");
            return 1;
        }
        const double took = secondsSince(start);
        std::error_code ec;
        const auto indexBytes = std::filesystem::file_size(indexPath(game), ec);
        if (ec) {
            std::fprintf(stderr, "check: the first full check left no index: %s\n",
                         systemErrorText(ec).c_str());
            return 1;
        }
        std::printf("check: first full check (builds the index) %.2f s, index %.1f MiB\n", took,
                    static_cast<double>(indexBytes) / 1048576.0);
    }

    double best = 1e9, bestWalk = 1e9, bestLoad = 1e9;
    for (int round = 0; round < rounds; ++round) {
        start = Clock::now();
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
        // A BytesTotal other than 0 fails the round even when the result is empty: the check then
        // had file contents to read, and its time would not be that of an unchanged folder.
        if (!r || !r->empty() || e.Progress().BytesTotal != 0) {
            std::fprintf(stderr, "check: an unchanged folder was not trusted\n");
            return 1;
        }
        best = std::min(best, took);

        start = Clock::now();
        // The count also proves that the walk reached every file; a shortfall ends the run with 1.
        const long long regular = countRegularFiles(game, m.Files);
        bestWalk = std::min(bestWalk, secondsSince(start));
        if (regular != files) {
            return 1;
        }
    }
    std::printf("check: index load alone %.3f s\n", bestLoad);
    // Engine time over walk time: 0.9 s against 0.6 s prints 1.50. The aim is only text, so
    // missing it leaves the exit code at 0.
    printRatio("check of an unchanged folder (time, lower is better)", best, bestWalk, "s", "aim <= 1.50");
    return 0;
}

int benchVerify(const Args& args) {
    const long long mib = args.number("--mib", 2048);
    const long long count = args.number("--files", 64);
    const int rounds = static_cast<int>(args.number("--rounds", 3));
    cli::ScratchFolder scratch = scratchOrExit();
    std::filesystem::path game = scratch.path() / "game";
    std::mt19937_64 rng(2);
    Manifest m;
    m.Format = 1;
    // Integer division drops a remainder: 2048 MiB in 64 files gives 33554432 bytes each, but 1
    // MiB in 3 files gives 349525 each, one byte short of the whole. The total below is therefore
    // taken from `each`, or the comparison with BytesDone would fail.
    const std::size_t each = static_cast<std::size_t>(mib * 1048576 / count);
    std::vector<std::filesystem::path> written;
    for (long long i = 0; i < count; ++i) {
        std::string content = randomBytes(rng, each);
        std::string path = fmt::format("models/part{:03}.img", i);
        writeFile(game / path, content);
        m.Files.push_back(MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)});
        written.push_back(game / path);
    }
    const double bytes = static_cast<double>(each) * static_cast<double>(count);
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    double bestOurs = 1e9, bestOpenssl = 1e9;
    for (int round = 0; round < rounds; ++round) {
        Engine e;
        e.Dir = game;
        e.Man = m;
        auto start = Clock::now();
        auto r = e.Check(CancelToken::none(), CheckMode::Full);
        double took = secondsSince(start);
        if (!r || !r->empty() || e.Progress().BytesDone != static_cast<std::int64_t>(bytes)) {
            std::fprintf(stderr, "verify: the full check did not hash everything\n");
            return 1;
        }
        bestOurs = std::min(bestOurs, took);
        start = Clock::now();
        if (!hashFilesBaseline(written)) {
            std::fprintf(stderr, "verify: the baseline (%s) failed\n", kHashBaseline);
            return 1;
        }
        bestOpenssl = std::min(bestOpenssl, secondsSince(start));
    }
    double ours = bytes / 1048576.0 / bestOurs;
    double theirs = bytes / 1048576.0 / bestOpenssl;
    // Worked out here, not asked of the engine, so a change to the engine's number of workers must
    // be repeated here. Four workers print an aim of 3.60, two cores 1.80.
    unsigned workers = std::min(4u, cores);
    std::printf("verify: %lld MiB in %lld files, %u cores, %u hashing workers, baseline %s\n", mib, count,
                cores, workers, kHashBaseline);
    printRatio("full verification (MiB/s, higher is better)", ours, theirs, "MiB/s",
               fmt::format("aim >= {:.2f}", 0.9 * workers).c_str());
    return 0;
}

}  // namespace

}  // namespace zarvek::bench

int main(int argc, char** argv) {
    using namespace zarvek::bench;
    CLI::App program("Замеры движка загрузки против простых инструментов в том же запуске.", "bench_engine");
    program.footer(
        "Базовые линии: в Linux — lstat каждого файла подряд и один процесс openssl dgst -sha256; в Windows "
        "— "
        "GetFileAttributesExW каждого файла подряд и SHA-256 libcrypto в одном потоке этого процесса "
        "(программы openssl там нет), download — только в Linux (базовые линии curl и aria2c). Сборку для "
        "Windows можно запустить из Linux через Wine: WINEDEBUG=-all wine ПАПКА_СБОРКИ/bench/engine/"
        "bench_engine.exe check; её числа сравнивают с числами сборки для Linux на той же машине вручную.");
    zarvek::cli::prepare(program);
    std::string what;
#if ZARVEK_BENCH_DOWNLOAD
    std::vector<std::string> modes = {"check", "verify", "download", "all"};
#else
    std::vector<std::string> modes = {"check", "verify", "all"};
#endif
    std::string modeList;
    // The separators give "check, verify или all": none before the first name, the word before
    // `all`, which must stay last in the list.
    for (const std::string& mode : modes) {
        modeList += (modeList.empty() ? "" : mode == "all" ? " или " : ", ") + mode;
    }
    program.add_option("what", what, modeList)
        ->type_name("ЗАМЕР")
        ->required()
        ->check(zarvek::cli::oneOf(modes));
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
    // Each option writes straight into its map entry. References to elements of a std::map survive
    // later insertions, so the entries added by the next turns of the loop do not disturb the
    // earlier options.
    for (const auto& [name, description] : numbers) {
        program.add_option(name, args.values[name], description)->type_name("N")->check(CLI::Number);
    }
    if (auto exit = zarvek::cli::parse(program, argc, argv)) {
        return *exit;
    }
    // Binding made an empty entry for every flag. Those not given must go, or Args::number would
    // find the empty text and return 0 instead of its fallback: without --rounds, benchCheck would
    // run no round instead of 3. The options still refer to the erased entries, so nothing may be
    // parsed after this.
    for (const auto& [name, description] : numbers) {
        if (program.count(name) == 0) {
            args.values.erase(name);
        }
    }
    // With `all`, a benchmark that returns 1 does not stop the next one, and the 1 is kept for the
    // exit code. The flags are shared too: a given --files or --rounds reaches each benchmark that
    // reads it.
    int rc = 0;
    if (what == "check" || what == "all") {
        rc |= benchCheck(args);
    }
    if (what == "verify" || what == "all") {
        rc |= benchVerify(args);
    }
#if ZARVEK_BENCH_DOWNLOAD
    if (what == "download" || what == "all") {
        rc |= benchDownload(args);
    }
#endif
    return rc;
}
