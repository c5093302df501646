// Mirrors against real web servers: several Debian nginx instances serving one build, each playing a
// fault the way a real host does (down from the start, killed in the middle of the job, a different
// file under the same path, a much lower speed limit). Every case ends with only verified files, and
// the access logs show that no file was fetched whole twice.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "base/http.h"
#include "content/engine.h"
#include "engine_fixture.h"
#include "net/loopback_server.h"
#include "support/nginx.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using testing::FileSpec;
using testing::GameFolder;
using testing::manifestOf;
using testing::Nginx;
using testing::NginxOptions;
using testing::patternBytes;
using testing::TempDir;

constexpr std::string_view kBuild = "game/1.0/";

// One nginx with a folder of its own holding the build under game/1.0/.
struct Server {
    TempDir root;
    std::unique_ptr<Nginx> nginx;

    Server(const std::vector<FileSpec>& files, std::optional<std::int64_t> rate) {
        for (const auto& f : files) {
            root.write(std::string(kBuild) + f.path, f.content);
        }
        NginxOptions options;
        options.root = root.path();
        options.gameRate = rate;
        nginx = std::make_unique<Nginx>(options);
    }
    std::string base() const { return nginx->url(std::string("/") + std::string(kBuild)); }

    // Body bytes this server's access log records per game path (answers 200 and 206).
    std::map<std::string, std::int64_t> bytesServed() const {
        std::map<std::string, std::int64_t> out;
        std::istringstream lines(nginx->accessLog());
        std::string line;
        const std::string prefix = "\"GET /" + std::string(kBuild);
        while (std::getline(lines, line)) {
            std::size_t at = line.find(prefix);
            if (at == std::string::npos) {
                continue;
            }
            std::size_t start = at + prefix.size();
            std::size_t end = line.find(' ', start);
            std::size_t close = line.find('"', end);
            if (end == std::string::npos || close == std::string::npos) {
                continue;
            }
            int status = 0;
            std::int64_t bytes = 0;
            std::istringstream rest(line.substr(close + 1));
            rest >> status >> bytes;
            if (status == 200 || status == 206) {
                out[line.substr(start, end - start)] += bytes;
            }
        }
        return out;
    }
};

std::vector<FileSpec> build(int count, std::size_t size) {
    std::vector<FileSpec> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(
            {fmt::format("data/f{:02}.img", i), patternBytes(size, static_cast<unsigned>(i + 1))});
    }
    return files;
}

std::string deadBase() {
    std::uint16_t port = 0;
    {
        LoopbackServer closed([](const LoopbackRequest&, LoopbackResponse&) {});
        EXPECT_TRUE(closed.start());
        port = closed.port();
    }
    return fmt::format("http://127.0.0.1:{}/{}", port, kBuild);
}

struct Job {
    GameFolder game;
    HttpClient client;
    std::unique_ptr<Engine> engine;
    Manifest man;

    Job(const std::vector<FileSpec>& files, const std::vector<std::string>& bases, int threads) {
        man = manifestOf(files);
        man.Launch.Exe = man.Files.front().Path;
        man.Mirrors.assign(bases.begin() + 1, bases.end());
        EXPECT_TRUE(man.Validate());
        engine = game.engine(man);
        engine->Client = &client;
        engine->FilesURL = bases.front();
        engine->Threads = threads;
        engine->Stall = std::chrono::seconds(5);
    }

    // Every file in place with its content, and none fetched whole twice from the servers that hold
    // the right copy (`right` says which server's copy of a path is right).
    void expectVerified(const std::vector<FileSpec>& files, const std::vector<const Server*>& servers,
                        const std::function<bool(std::size_t, const std::string&)>& right = {}) const {
        std::vector<std::map<std::string, std::int64_t>> served;
        for (const Server* s : servers) {
            served.push_back(s->bytesServed());
        }
        for (const auto& f : files) {
            EXPECT_EQ(game.read(f.path), f.content) << f.path;
            std::int64_t total = 0;
            for (std::size_t i = 0; i < servers.size(); ++i) {
                if (!right || right(i, f.path)) {
                    total += served[i].contains(f.path) ? served[i].at(f.path) : 0;
                }
            }
            EXPECT_LE(total, static_cast<std::int64_t>(f.content.size()))
                << f.path << " was fetched more than once";
            EXPECT_GT(total, 0) << f.path;
        }
    }
    std::string log() const {
        std::string all;
        for (const auto& line : game.logLines()) {
            all += line + "\n";
        }
        return all;
    }
};

TEST(MirrorsNginx, ASourceDownFromTheStartIsPassedBy) {
    SKIP_WITHOUT_NGINX();
    auto files = build(10, 50000);
    Server a(files, std::nullopt);
    Server b(files, std::nullopt);
    const std::string dead = deadBase();
    Job job(files, {dead, a.base(), b.base()}, 3);
    ASSERT_TRUE(job.engine->Download(CancelToken::none(), job.man.Files)) << job.log();
    job.expectVerified(files, {&a, &b});
    EXPECT_NE(job.log().find("источник " + dead + " не отдал "), std::string::npos) << job.log();
}

TEST(MirrorsNginx, AServerKilledInTheMiddleOfTheJobIsResumedFromTheOther) {
    SKIP_WITHOUT_NGINX();
    // Both limited below a file's size (nginx sends the first second's worth at once), so that every
    // file is still on its way when the first server dies.
    auto files = build(6, 60000);
    Server a(files, 40000);
    Server b(files, 40000);
    Job job(files, {a.base(), b.base()}, 6);
    Status result;
    std::atomic<bool> done{false};
    std::jthread run([&] {
        result = job.engine->Download(CancelToken::none(), job.man.Files);
        done = true;
    });
    while (!done && job.engine->Progress().BytesDone < 40000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    a.nginx->kill();
    run.join();
    ASSERT_TRUE(result) << result.error().text() << "\n" << job.log();
    job.expectVerified(files, {&a, &b});
    EXPECT_NE(job.log().find("источник " + a.base() + " не отдал "), std::string::npos) << job.log();
}

TEST(MirrorsNginx, AServerWithAnotherFileUnderTheSamePathIsDropped) {
    SKIP_WITHOUT_NGINX();
    auto files = build(8, 40000);
    Server a(files, std::nullopt);
    Server b(files, std::nullopt);
    // One worker: the first file of the list goes first, to the first source.
    const std::string wrongPath = files.front().path;
    a.root.write(std::string(kBuild) + wrongPath, patternBytes(40000, 77));
    Job job(files, {a.base(), b.base()}, 1);
    ASSERT_TRUE(job.engine->Download(CancelToken::none(), job.man.Files)) << job.log();
    job.expectVerified(files, {&a, &b}, [&](std::size_t server, const std::string& path) {
        return server == 1 || path != wrongPath;
    });
    EXPECT_NE(job.log().find("источник " + a.base() + " отдал не тот файл " + wrongPath), std::string::npos)
        << job.log();
    EXPECT_EQ(b.bytesServed().at(wrongPath), 40000);
}

TEST(MirrorsNginx, AServerTwentyTimesSlowerDoesNotHoldTheJobBack) {
    SKIP_WITHOUT_NGINX();
    auto files = build(12, 40000);
    Server slow(files, 20000);
    Server fast(files, 400000);
    Job job(files, {slow.base(), fast.base()}, 3);
    ASSERT_TRUE(job.engine->Download(CancelToken::none(), job.man.Files)) << job.log();
    job.expectVerified(files, {&slow, &fast});
    // Once measured, the slow server is not given more files than the fast one.
    std::size_t onSlow = slow.bytesServed().size();
    std::size_t onFast = fast.bytesServed().size();
    EXPECT_LT(onSlow, onFast) << job.log();
}

}  // namespace
}  // namespace zarvek
