// A build downloaded from two mirrors against the same build from one of them alone, in the same run.
//
//   bench_mirrors [--files 40] [--kib 256] [--server-files 8] [--threads 4] [--rounds 3]
//
// Each mirror is a Debian nginx serving the build with the hosting guide's configuration, whose
// limit_rate holds every connection to one server's capacity; on top, each server is given that
// capacity as a whole by pacing its requests (limit_req, queued rather than refused) to --server-files
// files a second. A per-connection limit alone would let one server give a client of four connections
// four times its capacity, and a second server could add nothing: what a second server adds is capacity
// of its own, which is what this measures. Prints both throughputs and their ratio (goal: at least 1.8).

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/crypto.h"
#include "base/http.h"
#include "content/engine.h"
#include "content/manifest.h"
#include "support/nginx.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace {

using namespace zarvek;
using Clock = std::chrono::steady_clock;

long long flag(int argc, char** argv, const std::string& name, long long fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name) {
            return std::atoll(argv[i + 1]);
        }
    }
    return fallback;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// Gives a running nginx of the harness a capacity of `filesPerSecond` requests a second for game/...,
// requests beyond it waiting their turn, and reloads it; returns once the new workers run.
bool paceRequests(testing::Nginx& nginx, long long filesPerSecond) {
    const std::filesystem::path conf = nginx.prefix() / "nginx.conf";
    std::string text = readText(conf);
    const std::string http = "http {\n";
    const std::string game = "location /game/ {\n";
    std::size_t h = text.find(http);
    if (h == std::string::npos) {
        return false;
    }
    text.insert(
        h + http.size(),
        fmt::format("    limit_req_zone $server_port zone=perserver:1m rate={}r/s;\n", filesPerSecond));
    std::size_t g = text.find(game);
    if (g == std::string::npos) {
        return false;
    }
    text.insert(g + game.size(), "            limit_req zone=perserver burst=100000;\n");
    {
        std::ofstream out(conf, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            return false;
        }
    }
    const int startedBefore = count(nginx.errorLog(), "start worker process");
    if (::kill(static_cast<pid_t>(nginx.pid()), SIGHUP) != 0) {
        return false;
    }
    // Two new workers (worker_processes 2) started after the reload.
    for (int i = 0; i < 5000; ++i) {
        std::string log = nginx.errorLog();
        if (log.find("[emerg]") != std::string::npos) {
            std::fprintf(stderr, "%s\n", log.c_str());
            return false;
        }
        if (count(log, "start worker process") >= startedBefore + 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the old workers leave
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct Round {
    double seconds = 0;
    bool ok = false;
};

Round download(const Manifest& base, const std::vector<std::string>& sources, int threads) {
    testing::TempDir game;
    Manifest m = base;
    m.Mirrors.assign(sources.begin() + 1, sources.end());
    if (!m.Validate()) {
        return {};
    }
    HttpClient client;
    Engine e;
    e.Dir = game.path() / "game";
    e.Man = m;
    e.FilesURL = sources.front();
    e.Client = &client;
    e.Threads = threads;
    auto start = Clock::now();
    Status r = e.Download(CancelToken::none(), m.Files);
    Round out;
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.ok = static_cast<bool>(r);
    if (!r) {
        std::fprintf(stderr, "download failed: %s\n", r.error().text().c_str());
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (auto why = testing::nginxMissing()) {
        std::fprintf(stderr, "bench_mirrors: %s\n", why->c_str());
        return 2;
    }
    const long long files = flag(argc, argv, "--files", 40);
    const long long kib = flag(argc, argv, "--kib", 256);
    const long long serverFiles = flag(argc, argv, "--server-files", 8);
    const int threads = static_cast<int>(flag(argc, argv, "--threads", 4));
    const int rounds = static_cast<int>(flag(argc, argv, "--rounds", 3));
    const std::int64_t capacity = serverFiles * kib * 1024;  // one server's bytes a second

    testing::TempDir root;
    Manifest m;
    m.Format = 1;
    m.Version = "1.0";
    for (long long i = 0; i < files; ++i) {
        std::string path = fmt::format("data/f{:03}.img", i);
        std::string content =
            testing::patternBytes(static_cast<std::size_t>(kib * 1024), static_cast<unsigned>(i + 1));
        root.write("game/1.0/" + path, content);
        m.Files.push_back(MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)});
    }
    m.Launch.Exe = m.Files.front().Path;

    testing::NginxOptions options;
    options.root = root.path();
    options.gameRate = capacity;
    testing::Nginx one(options);
    testing::Nginx two(options);
    if (!paceRequests(one, serverFiles) || !paceRequests(two, serverFiles)) {
        std::fprintf(stderr, "bench_mirrors: nginx did not take the paced configuration\n");
        return 1;
    }
    const std::string a = one.url("/game/1.0/");
    const std::string b = two.url("/game/1.0/");
    const double total = static_cast<double>(files * kib * 1024);
    fmt::print(
        "bench_mirrors: {} files of {} KiB, {} workers; each server {:.1f} MiB/s ({} files a second, "
        "limit_rate {} per connection)\n",
        files, kib, threads, static_cast<double>(capacity) / 1048576.0, serverFiles, capacity);

    std::vector<double> alone;
    std::vector<double> both;
    for (int r = 0; r < rounds; ++r) {
        Round x = download(m, {a}, threads);
        // A server's pacing remembers the requests that queued up: it is left to drain before the next run.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Round y = download(m, {a, b}, threads);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!x.ok || !y.ok) {
            return 1;
        }
        alone.push_back(total / x.seconds);
        both.push_back(total / y.seconds);
        fmt::print("  round {}: one mirror {:6.2f} MiB/s, two mirrors {:6.2f} MiB/s\n", r + 1,
                   alone.back() / 1048576.0, both.back() / 1048576.0);
    }
    const double ratio = median(both) / median(alone);
    fmt::print("  one mirror alone (median):  {:6.2f} MiB/s\n", median(alone) / 1048576.0);
    fmt::print("  two mirrors (median):       {:6.2f} MiB/s\n", median(both) / 1048576.0);
    fmt::print("  ratio two/one:              {:6.2f} (goal >= 1.8)\n", ratio);
    return 0;
}
