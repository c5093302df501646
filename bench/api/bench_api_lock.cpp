// How long the page waits for the state document while the launcher does its heavy file work: a job
// starting on a game folder whose index lists 300,000 files, and the offline path reading and checking
// the saved manifest of the same build. A page thread asks for /api/state about once a millisecond and
// records the longest answer; the baseline is the same call on an idle launcher.
//
//   bench_api_lock [--files N] [--rounds R]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/handler.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "base/path_text.h"
#include "cli/cli.h"
#include "cli/scratch_folder.h"
#include "content/index.h"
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

// Asks for the state document until told to stop; the longest answer in milliseconds.
class Page {
  public:
    explicit Page(ApiHandler& api) : api_(api) {
        thread_ = std::thread([this] {
            Request state;
            state.path = "/api/state";
            while (!done_) {
                auto t0 = Stopwatch::now();
                Response r = api_(state);
                double ms = std::chrono::duration<double, std::milli>(Stopwatch::now() - t0).count();
                longest_ = std::max(longest_, ms);
                ++calls_;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Stops the page; the longest wait seen.
    double finish() {
        done_ = true;
        thread_.join();
        return longest_;
    }
    int calls() const { return calls_; }

  private:
    ApiHandler& api_;
    std::atomic<bool> done_{false};
    double longest_ = 0;
    std::atomic<int> calls_{0};
    std::thread thread_;
};

bool waitFor(Launcher& l, const std::function<bool(const Snapshot&)>& done) {
    const auto until = Stopwatch::now() + std::chrono::minutes(2);
    while (!done(l.Snapshot())) {
        if (Stopwatch::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 300000;
    int rounds = 3;
    CLI::App program(
        "Самое долгое ожидание документа состояния, пока задание начинается и пока лаунчер "
        "без сети проверяет сохранённый манифест.",
        "bench_api_lock");
    zarvek::cli::prepare(program);
    program.add_option("--files", count, "число файлов в индексе и манифесте (300000)")->type_name("N");
    program.add_option("--rounds", rounds, "число повторов (3)")->type_name("N");
    if (auto exit = zarvek::cli::parse(program, argc, argv)) {
        return *exit;
    }
    const cli::ScratchFolder scratch = makeTemp();
    const std::filesystem::path& root = scratch.path();
    const auto site = root / "site";
    const auto game = root / "game";

    // A build of `count` small files, published on the site and saved in the game folder with an index
    // of the same version that lists every file. The files themselves are absent: the check finds them
    // all missing, which is the most a start can cost.
    auto key = *GeneratePrivateKey();
    Manifest m;
    m.Format = 1;
    m.Version = "1.0";
    m.FilesURL = "game/";
    m.Launch.Exe = "gta_sa.exe";
    Index index;
    index.Version = m.Version;
    const std::string hash = sha256Hex("content");
    m.Files.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i + 1 < count; ++i) {  // the launch executable makes `count`
        std::string path = fmt::format("data/d{:03}/file{:06}.dat", i / 1000, i);
        m.Files.push_back(MFile{path, 7, hash});
        index.Files.emplace(path, idxEntry{7, 1700000000000000000, hash});
    }
    m.Files.push_back(MFile{"gta_sa.exe", 7, hash});
    index.Files.emplace("gta_sa.exe", idxEntry{7, 1700000000000000000, hash});
    const std::string signedManifest = *Sign(key, "manifest", json::encode(m));
    writeFile(site / "launcher/manifest.json", signedManifest);
    writeFile(site / "launcher/config.json", "{}");
    writeFile(game / ".zarvek/manifest.json", signedManifest);
    writeFile(game / ".zarvek/index.json", encodeIndex(index));
    index = {};
    m = {};

    devsite::DevSite server(site);
    if (!server.start()) {
        return 1;
    }
    auto client = std::make_shared<HttpClient>();

    auto launcher = [&](const std::filesystem::path& data, const std::string& configURL) {
        Settings settings;
        settings.GameDir = pathToUtf8(game);
        settings.AutoUpdate = false;  // the check ends in "update" instead of fetching 300,000 files
        writeFile(data / "settings.json", encodeSettings(settings));
        Options o;
        o.Version = "1.1";
        o.ConfigURLs = {configURL};
        o.PubKey = key.publicKey();
        o.DataDir = data;
        o.Client = client;
        return Launcher::New(o);
    };

    std::vector<double> idle, jobStart, offline;
    int jobCalls = 0;
    int offlineCalls = 0;
    for (int round = 0; round < rounds; ++round) {
        // A refresh that finds the published build and starts the automatic check on the folder.
        {
            auto l = launcher(root / fmt::format("online{}", round), server.url() + "launcher/config.json");
            ApiHandler api(*l);
            {
                Page page(api);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                idle.push_back(page.finish());
            }
            Page page(api);
            l->Refresh();
            bool ended = waitFor(*l, [](const Snapshot& s) { return s.Phase == "update"; });
            jobStart.push_back(page.finish());
            jobCalls += page.calls();
            l->Stop();
            l->waitForTasks();
            if (!ended) {
                fmt::print(stderr, "the check did not end: {} {}\n", l->Snapshot().Phase,
                           l->Snapshot().Error);
                return 1;
            }
        }
        // No website: the saved manifest and the index decide that the game can be played.
        {
            auto l = launcher(root / fmt::format("offline{}", round), server.url() + "missing/config.json");
            ApiHandler api(*l);
            Page page(api);
            l->Refresh();
            offline.push_back(page.finish());
            offlineCalls += page.calls();
            if (l->Snapshot().Phase != "ready") {
                fmt::print(stderr, "the offline path did not reach ready: {}\n", l->Snapshot().Phase);
                return 1;
            }
            l->Stop();
            l->waitForTasks();
        }
    }
    fmt::print("longest /api/state wait, index and saved manifest of {} files, {} rounds (medians)\n", count,
               rounds);
    fmt::print("  idle launcher (baseline):     {:9.2f} ms\n", median(idle));
    fmt::print("  while a job starts:           {:9.2f} ms  ({} calls)\n", median(jobStart), jobCalls);
    fmt::print("  while the offline path runs:  {:9.2f} ms  ({} calls)\n", median(offline), offlineCalls);
    server.stop();
    return 0;
}
