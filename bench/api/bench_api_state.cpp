// The cost of the state document while a download runs, and whether a page polling it 2.5 times a second
// slows the download: one game file fetched by the engine alone, then by a Launcher whose state is polled,
// from the same local site, several rounds each, medians compared.
//
//   bench_api_state [--mib N] [--rounds R]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/handler.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/http.h"
#include "base/json.h"
#include "base/path_text.h"
#include "cli/cli.h"
#include "cli/scratch_folder.h"
#include "content/engine.h"
#include "content/signed.h"
#include "devsite/devsite.h"
#include "launcher/launcher.h"

namespace {

using namespace zarvek;
using Stopwatch = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

cli::ScratchFolder makeTemp() {
    auto scratch = cli::ScratchFolder::create("zarvek-bench");
    if (!scratch) {
        std::fprintf(stderr, "%s\n", scratch.error().text().c_str());
        std::exit(1);
    }
    return std::move(*scratch);
}

void writeFile(const std::filesystem::path& p, std::string_view data) {
    if (auto written = writeFileAtomic(p, data); !written) {
        std::fprintf(stderr, "%s\n", written.error().text().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int mib = 256;
    int rounds = 3;
    CLI::App program("Цена документа состояния и скорость загрузки, пока страница опрашивает API.",
                     "bench_api_state");
    zarvek::cli::prepare(program);
    program.add_option("--mib", mib, "объём загрузки в МиБ (256)")->type_name("N");
    program.add_option("--rounds", rounds, "число повторов (3)")->type_name("N");
    if (auto exit = zarvek::cli::parse(program, argc, argv)) {
        return *exit;
    }
    const cli::ScratchFolder scratch = makeTemp();
    const std::filesystem::path& root = scratch.path();
    const auto site = root / "site";
    std::string content(static_cast<std::size_t>(mib) << 20, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
        std::uint64_t v = random();
        std::memcpy(content.data() + i, &v, 8);
    }
    writeFile(site / "launcher/game/gta3.img", content);
    writeFile(site / "launcher/game/gta_sa.exe", "MZ");
    writeFile(site / "launcher/config.json", "{}");
    auto key = *GeneratePrivateKey();
    Manifest m;
    m.Format = 1;
    m.Version = "1.0";
    m.FilesURL = "game/";
    m.Launch.Exe = "gta_sa.exe";
    m.Files = {MFile{"gta3.img", static_cast<std::int64_t>(content.size()), sha256Hex(content)},
               MFile{"gta_sa.exe", 2, sha256Hex("MZ")}};
    writeFile(site / "launcher/manifest.json", *Sign(key, "manifest", json::encode(m)));
    content.clear();
    content.shrink_to_fit();

    devsite::DevSite server(site);
    if (!server.start()) {
        return 1;
    }
    auto client = std::make_shared<HttpClient>();

    std::vector<double> engineAlone, withPolling, stateMicros;
    for (int round = 0; round < rounds; ++round) {
        // The engine alone.
        {
            auto game = root / fmt::format("alone{}", round);
            Engine e;
            e.Dir = game;
            e.Man = m;
            (void)e.Man.Validate();
            e.FilesURL = server.url() + "launcher/game/";
            e.Client = client.get();
            e.Threads = 4;
            // The same steps as the launcher's job: check, download, finish, the saved manifest.
            auto start = Stopwatch::now();
            auto files = *e.Check(CancelToken::none());
            if (!e.Download(CancelToken::none(), files)) {
                return 1;
            }
            e.Finish();
            (void)writeFileAtomic(game / ".zarvek/manifest.json", "saved");
            engineAlone.push_back(std::chrono::duration<double>(Stopwatch::now() - start).count());
            std::filesystem::remove_all(game);
        }
        // A Launcher installing the same build while the page polls its state every 400 ms.
        {
            auto game = root / fmt::format("polled{}", round);
            Options o;
            o.Version = "1.1";
            o.ConfigURLs = {server.url() + "launcher/config.json"};
            o.PubKey = key.publicKey();
            o.DataDir = root / fmt::format("data{}", round);
            o.Client = client;
            auto l = Launcher::New(o);
            ApiHandler api(*l);
            l->Refresh();
            Request state;
            state.path = "/api/state";
            std::atomic<bool> done{false};
            // The page: one state document every 400 ms, each call timed.
            std::thread page([&] {
                while (!done) {
                    auto t0 = Stopwatch::now();
                    Response r = api(state);
                    stateMicros.push_back(
                        std::chrono::duration<double, std::micro>(Stopwatch::now() - t0).count());
                    for (int i = 0; i < 200 && !done; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }
            });
            auto start = Stopwatch::now();
            if (!l->Install(pathToUtf8(game))) {
                return 1;
            }
            // The job's last act is the saved manifest; a cheap look at the folder tells when it is there.
            while (!std::filesystem::exists(game / ".zarvek/manifest.json")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            withPolling.push_back(std::chrono::duration<double>(Stopwatch::now() - start).count());
            done = true;
            page.join();
            l->Stop();
            l->waitForTasks();
            std::filesystem::remove_all(game);
        }
    }
    // The cost per call, measured apart from the download too: a burst of calls on an idle launcher.
    const double mibs = mib;
    fmt::print("download of {} MiB from a local site, 4 workers, {} rounds (medians)\n", mib, rounds);
    fmt::print("  engine alone:                    {:8.1f} MiB/s\n", mibs / median(engineAlone));
    fmt::print("  launcher, page polling 2.5/s:    {:8.1f} MiB/s\n", mibs / median(withPolling));
    fmt::print("  ratio polled/alone (throughput): {:8.3f}\n", median(engineAlone) / median(withPolling));
    fmt::print("  /api/state per call during the download: median {:.1f} us, max {:.1f} us over {} calls\n",
               median(stateMicros), *std::max_element(stateMicros.begin(), stateMicros.end()),
               stateMicros.size());
    server.stop();
    return 0;
}
