/*
 * Measures the API while a download is in progress, all in one process: a signed two-file build is
 * written to a scratch folder, a DevSite serves it, and a Launcher installs it while a
 * LoopbackServer exposes that launcher's API. One thread per client then runs runClient until a
 * shared deadline, keeping its timings in a ClientResult of its own. After the threads are joined,
 * the results are merged and percentile turns them into the report's figures. A setup failure
 * returns early with setupError set.
 */
#include "loadgen/api_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "api/handler.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/http.h"
#include "base/json.h"
#include "base/path_text.h"
#include "cli/scratch_folder.h"
#include "content/signed.h"
#include "devsite/devsite.h"
#include "launcher/launcher.h"
#include "shell/api_adapter.h"

namespace zarvek::loadgen {

namespace {

using Clock = std::chrono::steady_clock;

Status writeAll(const std::filesystem::path& p, std::string_view data) {
    return writeFileAtomic(p, data);
}

// One client: its own HTTP client and connection, a record of every answer's time.
struct ClientResult {
    // Both kinds of request together, failed ones included; the report's request count is the
    // total size of these lists.
    std::vector<double> micros;
    std::vector<double> stateMicros;
    std::vector<double> actionMicros;
    std::int64_t actions = 0;
    std::int64_t failed = 0;
    std::string firstFailure;
};

// Each request waits for the answer to the one before, so a slow API also lowers the number of
// requests. The deadline is tested only between requests: one begun just before it may run on, up
// to its own ten-second timeout.
void runClient(const std::string& base, const LoadOptions& options, Clock::time_point until, int seed,
               ClientResult& out) {
    HttpClient client;
    static const char* kAccents[] = {"blue", "cyan", "violet", "green"};
    std::int64_t n = 0;
    while (Clock::now() < until) {
        ++n;
        HttpRequest request;
        const bool action = options.actionEvery > 0 && n % options.actionEvery == 0;
        if (action) {
            // The accent moves on with each action, and the seed shifts where a client starts:
            // with actionEvery 10 and seed 1, request 10 picks (1 + 1) % 4 = 2, violet, and
            // request 20 picks green.
            request.url = base + "api/do?a=set&k=accent&v=" + kAccents[(n / options.actionEvery + seed) % 4];
            request.headers = {{"X-Zarvek", "1"}};
            ++out.actions;
        } else {
            request.url = base + "api/state";
        }
        request.cancel = CancelToken::none().withTimeout(std::chrono::seconds(10));
        auto start = Clock::now();
        auto answer = client.get(request, 1 << 20);
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        out.micros.push_back(took);
        (action ? out.actionMicros : out.stateMicros).push_back(took);
        // Success is judged by the body, so an answer that arrives without the expected text
        // counts as failed too.
        bool good = answer.has_value() && (action ? answer->find("\"ok\":true") != std::string::npos
                                                  : answer->find("\"phase\"") != std::string::npos);
        if (!good) {
            ++out.failed;
            if (out.firstFailure.empty()) {
                out.firstFailure = answer ? answer->substr(0, 200) : answer.error().text();
            }
        }
    }
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) {
        return 0;
    }
    auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

}  // namespace

LoadReport runApiLoad(const LoadOptions& options) {
    LoadReport report;
    auto scratch = cli::ScratchFolder::create("zarvek-load");
    if (!scratch) {
        report.setupError = "no temporary folder: " + scratch.error().text();
        return report;
    }
    const std::filesystem::path& root = scratch->path();
    const auto site = root / "site";
    std::string content(static_cast<std::size_t>(options.buildBytes), '\0');
    // The fixed seed makes the file the same on every run; up to seven bytes past the last whole
    // eight stay zero.
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
        std::uint64_t v = random();
        std::memcpy(content.data() + i, &v, 8);
    }
    auto key = GeneratePrivateKey();
    Manifest m;
    m.Format = 1;
    m.Version = "1.0";
    m.FilesURL = "game/";
    m.Launch.Exe = "gta_sa.exe";
    m.Files = {MFile{"gta3.img", static_cast<std::int64_t>(content.size()), sha256Hex(content)},
               MFile{"gta_sa.exe", 2, sha256Hex("MZ")}};
    auto signedManifest = key ? Sign(*key, "manifest", json::encode(m)) : Result<std::string>(fail("no key"));
    // The key is tested first: without one, signedManifest holds an error, and the chain stops
    // before dereferencing it.
    if (!key || !signedManifest || !writeAll(site / "launcher/game/gta3.img", content) ||
        !writeAll(site / "launcher/game/gta_sa.exe", "MZ") ||
        !writeAll(site / "launcher/config.json", R"({"project":"ZARVEK PROJECT"})") ||
        !writeAll(site / "launcher/manifest.json", *signedManifest)) {
        report.setupError = "the test website could not be written";
        return report;
    }
    // The bytes are hashed and on disk by now; keeping them could add the whole build to the
    // resident memory sampled later.
    content.clear();
    content.shrink_to_fit();

    devsite::DevSite website(site);
    if (!website.start()) {
        report.setupError = "the test website did not start";
        return report;
    }
    Options o;
    o.Version = "1.1";
    o.ConfigURLs = {website.url() + "launcher/config.json"};
    o.PubKey = key->publicKey();
    o.DataDir = root / "data";
    auto launcher = Launcher::New(o);
    ApiHandler api(*launcher);
    // The lambda asks for the port when called, not here: server is still being constructed, and
    // it has not been started yet.
    LoopbackServer server(apiTransport(std::ref(api), [&server] { return server.port(); }));
    if (!server.start()) {
        report.setupError = "the API server did not start";
        return report;
    }
    (void)launcher->Set("speed_limit", std::to_string(options.speedLimitKiB));
    launcher->Refresh();
    if (auto started = launcher->Install(pathToUtf8(root / "game")); !started) {
        report.setupError = "the install did not start: " + started.error().text();
        // What the refresh ran into is in the launcher's log.
        for (const std::string& line : launcher->Log().Tail().value_or(std::vector<std::string>{})) {
            report.setupError += "\n  " + line;
        }
        return report;
    }

    const auto start = Clock::now();
    const auto until = start + options.duration;
    // Sized once before the threads start, since each thread holds a reference to its element. The
    // jthreads join at the end of the block below, so the results can then be read without a lock.
    std::vector<ClientResult> results(static_cast<std::size_t>(options.clients));
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < options.clients; ++i) {
            clients.emplace_back(runClient, server.url(), std::cref(options), until, i,
                                 std::ref(results[static_cast<std::size_t>(i)]));
        }
        // Once every client holds its connection and the download's workers are under way.
        std::this_thread::sleep_until(start + options.duration * 3 / 10);
        report.descriptorsStart = openDescriptors();
        report.residentStartKiB = residentKiB();
        std::this_thread::sleep_until(until);
        report.descriptorsEnd = openDescriptors();
        report.residentEndKiB = residentKiB();
    }
    Snapshot s = launcher->Snapshot();
    report.phaseAtEnd = s.Phase;
    report.downloadedBytes = s.Progress ? s.Progress->BytesDone : 0;

    std::vector<double> all;
    std::vector<double> states;
    std::vector<double> actions;
    for (ClientResult& r : results) {
        all.insert(all.end(), r.micros.begin(), r.micros.end());
        states.insert(states.end(), r.stateMicros.begin(), r.stateMicros.end());
        actions.insert(actions.end(), r.actionMicros.begin(), r.actionMicros.end());
        report.actions += r.actions;
        report.failed += r.failed;
        if (report.firstFailure.empty()) {
            report.firstFailure = r.firstFailure;
        }
    }
    report.requests = static_cast<std::int64_t>(all.size());
    report.p50Micros = percentile(all, 0.50);
    report.p99Micros = percentile(all, 0.99);
    report.maxMicros = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    report.state = {percentile(states, 0.5), percentile(states, 0.99),
                    states.empty() ? 0 : *std::max_element(states.begin(), states.end())};
    report.action = {percentile(actions, 0.5), percentile(actions, 0.99),
                     actions.empty() ? 0 : *std::max_element(actions.begin(), actions.end())};

    // The API goes first so that no new request reaches the launcher, and the website last, after
    // the wait for the launcher's tasks, which download from it.
    server.stop();
    launcher->Stop();
    launcher->waitForTasks();
    website.stop();
    return report;
}

}  // namespace zarvek::loadgen
