// The game side's speed, each figure beside a baseline measured in the same run.
//
//   bench_game query   a query pass over 20 servers of which 10 never answer, against the pass deadline
//                      plus 10 % (and a pass over the 10 that answer)
//   bench_game thumb   one thumbnail of a 1920x1080 JPEG, against decoding the same file with `djpeg`
//   bench_game shots   listing 240 screenshots and finding their thumbnails, all made already (goal: under
//                      50 ms), against a bare listing of the folder
//   bench_game         all three

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>

#include "cli/cli.h"
#include "fakesamp/fakesamp.h"
#include "game/server_list.h"
#include "game/shots.h"
#include "game/thumbnail.h"

extern char** environ;

namespace {

using namespace zarvek;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy to sort, so the caller's order is kept. An even count would give the upper of
// the two middle values, and an empty list has no valid result; the callers here pass 7 or 9
// values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

fs::path tempFolder() {
    // mkdtemp overwrites the X characters in place, so the string must be writable and afterwards
    // holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "zarvek-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

void writeJpeg(const fs::path& path, int width, int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The standard libjpeg error handler prints the message and exits the process on a fatal
    // error, which is why the calls below have no result checks.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before this call, and the quality
    // comes after it because the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One row of packed RGB is reused for the whole picture, so memory stays at width * 3 bytes:
    // 5760 for a width of 1920.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Something like a picture: smooth areas with some detail.
            row[x * 3] = static_cast<unsigned char>((x * 7 + y * 3) & 0xFF);
            row[x * 3 + 1] = static_cast<unsigned char>((x ^ y) & 0xFF);
            // Blue rises slowly from top to bottom: with height 1080, row 540 gives 127 and the
            // last row 254.
            row[x * 3 + 2] = static_cast<unsigned char>(y * 255 / height);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing writes out what the compressor still buffers, so the file may be closed only after
    // this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

// Runs a program to its end; its time in milliseconds, or a negative number when it failed.
double runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawnp wants mutable char pointers, so argv points into this copy. The copy must not
    // change size while those pointers are in use.
    std::vector<std::string> copy = args;
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    auto start = Steady::now();
    pid_t pid = 0;
    // Finds the program through PATH. The clock is already running, so the result includes process
    // start-up as well as the work itself.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double t = ms(Steady::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

void benchQuery() {
    // Owns the fake servers until the function returns, so they are still there during both
    // passes.
    std::vector<std::unique_ptr<FakeSampServer>> servers;
    std::vector<ServerEntry> all;
    std::vector<ServerEntry> answering;
    for (int i = 0; i < 20; ++i) {
        FakeServerSetup setup;
        setup.hostname = fmt::format("Server {}", i);
        // Odd numbers stay silent, so 20 servers split into 10 that answer and 10 that do not.
        setup.silent = i % 2 == 1;
        auto s = FakeSampServer::start(setup);
        if (!s) {
            std::fprintf(stderr, "fake server: %s\n", s.error().text().c_str());
            std::exit(1);
        }
        ServerEntry e;
        e.Name = setup.hostname;
        e.Host = "127.0.0.1";
        // The port is read from the started server, and must be read before *s is moved into
        // servers below.
        e.Port = (*s)->port();
        all.push_back(e);
        if (!setup.silent) {
            answering.push_back(e);
        }
        servers.push_back(std::move(*s));
    }
    ServerBrowser browser;  // the real limits: 1.5 s a try, one retry, 4 s a server
    // Atomic, so the count holds even if reports come from several threads at once.
    std::atomic<int> up{0};
    auto report = [&](const std::string&, const Result<ServerInfo>& r) {
        if (r) {
            ++up;
        }
    };
    auto t0 = Steady::now();
    browser.queryServers(answering, report);
    double answeringMs = ms(Steady::now() - t0);
    // The first pass has already counted its servers; without this reset the printed figure would
    // add both passes together.
    up = 0;
    t0 = Steady::now();
    browser.queryServers(all, report);
    double passMs = ms(Steady::now() - t0);
    const double deadlineMs = 4000;
    // The pass is judged against 4000 * 1.1 = 4400 ms, so 4300 ms still prints "within" and 4500
    // ms prints "OVER".
    std::printf("query pass, 20 servers, 10 silent: %8.1f ms  (%d up)\n", passMs, up.load());
    std::printf("  baseline: the pass deadline      %8.1f ms, +10 %% = %.1f ms -> %s\n", deadlineMs,
                deadlineMs * 1.1, passMs <= deadlineMs * 1.1 ? "within" : "OVER");
    std::printf("  baseline: 10 answering servers   %8.1f ms\n", answeringMs);
}

void benchThumb() {
    fs::path dir = tempFolder();
    fs::path picture = dir / "shot.jpg";
    writeJpeg(picture, 1920, 1080);
    std::vector<double> ours;
    std::vector<double> djpeg;
    for (int round = 0; round < 7; ++round) {
        // A new name for each round means makeThumb never finds an earlier result at its target.
        fs::path thumb = dir / fmt::format("thumb{}.jpg", round);
        auto t0 = Steady::now();
        auto made = makeThumb(picture, thumb);
        ours.push_back(ms(Steady::now() - t0));
        if (!made) {
            std::fprintf(stderr, "makeThumb: %s\n", made.error().text().c_str());
            std::exit(1);
        }
        // Run in the same round as makeThumb, so a change in machine load touches both series.
        // Output goes to /dev/null, which keeps disk writes out of the baseline.
        djpeg.push_back(runProgram({"djpeg", "-outfile", "/dev/null", picture.string()}));
    }
    double a = median(ours);
    double b = median(djpeg);
    std::printf("thumbnail of a 1920x1080 JPEG:     %8.2f ms (decode, scale, encode 480x270)\n", a);
    // Failed runs are recorded as -1 and sort to the front, so the median of seven is negative
    // once four or more have failed. Fewer failures still pull the median towards the faster runs.
    if (b < 0) {
        std::printf("  baseline: djpeg not found (libjpeg-turbo-progs)\n");
    } else {
        std::printf("  baseline: djpeg of the same file %8.2f ms (a whole process) -> ratio %.2f\n", b,
                    a / b);
    }
    fs::remove_all(dir);
}

void benchShots() {
    fs::path dir = tempFolder();
    fs::path screens = dir / "user/SAMP/screens";
    fs::create_directories(screens);
    // Encoded once and copied 240 times below. The source lies outside screens, so the listing
    // holds just the copies.
    writeJpeg(dir / "one.jpg", 640, 360);
    for (int i = 0; i < 240; ++i) {
        fs::copy_file(dir / "one.jpg", screens / fmt::format("sa-mp-{:03}.jpg", i));
    }
    SystemClock clock;
    ShotStore store(dir / "user", dir / "data", clock);
    auto list = store.Shots();
    // Makes the first request for each thumbnail outside the timed rounds, so these measure
    // lookups rather than decoding and scaling.
    for (const Shot& s : list->Shots) {
        (void)store.ShotFile(s.Name, false);  // warm the cache
    }
    std::vector<double> ours;
    std::vector<double> bare;
    for (int round = 0; round < 9; ++round) {
        auto t0 = Steady::now();
        auto l = store.Shots();
        int found = 0;
        for (const Shot& s : l->Shots) {
            found += store.ShotFile(s.Name, false) ? 1 : 0;
        }
        ours.push_back(ms(Steady::now() - t0));
        // A round with missing thumbnails would have timed less work, so the whole benchmark stops
        // instead of reporting it.
        if (found != 240) {
            std::fprintf(stderr, "only %d thumbnails\n", found);
            std::exit(1);
        }
        t0 = Steady::now();
        DIR* d = ::opendir(screens.c_str());
        int n = 0;
        // readdir also returns "." and "..", so the baseline makes 242 lstat calls for the 240
        // pictures.
        while (dirent* e = ::readdir(d)) {
            struct stat st {};
            n += ::lstat((screens / e->d_name).c_str(), &st) == 0 ? 1 : 0;
        }
        ::closedir(d);
        bare.push_back(ms(Steady::now() - t0));
    }
    double a = median(ours);
    std::printf("240 screenshots, warm thumbnails:  %8.2f ms (goal under 50 ms -> %s)\n", a,
                a < 50 ? "met" : "MISSED");
    std::printf("  baseline: readdir + lstat        %8.2f ms\n", median(bare));
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App program("Замеры игровой части: опрос серверов, эскизы, список снимков.", "bench_game");
    zarvek::cli::prepare(program);
    std::string what = "all";
    // The check admits just these four words, so at least one of the tests below matches. With no
    // argument, what keeps "all" and the three benchmarks run in turn.
    program.add_option("what", what, "query, thumb, shots или all (all)")
        ->type_name("ЗАМЕР")
        ->check(zarvek::cli::oneOf({"query", "thumb", "shots", "all"}));
    // A value here is the exit code to end with at once; an empty result means the benchmarks go
    // ahead.
    if (auto exit = zarvek::cli::parse(program, argc, argv)) {
        return *exit;
    }
    if (what == "query" || what == "all") {
        benchQuery();
    }
    if (what == "thumb" || what == "all") {
        benchThumb();
    }
    if (what == "shots" || what == "all") {
        benchShots();
    }
    // A missed goal shows only in the printed text; the exit code turns to 1 when a benchmark
    // cannot be carried out.
    return 0;
}
