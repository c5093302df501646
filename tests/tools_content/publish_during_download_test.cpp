// A build published while players are still downloading the previous one, through a real web server:
// the download in progress finishes with the files of its own manifest, fetched once each, and the update
// that follows fetches only what changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "base/crypto.h"
#include "base/http.h"
#include "base/text.h"
#include "content/engine.h"
#include "content/engine_fixture.h"
#include "publish_commands_content.h"
#include "publish_fixture.h"
#include "support/eventually.h"
#include "support/nginx.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::run;
using testing::TempDir;

// nginx lets a response have a second's worth of its limit at once and the rest a second at a time, so
// a file of five seconds' worth is still being sent when even a loaded machine's publish has ended.
constexpr std::int64_t kRate = 8192;
constexpr std::size_t kFileSize = 5 * kRate;

struct Served {
    std::string path;
    int status = 0;
    std::int64_t bytes = 0;
};

// The requests of nginx's access log (its default "combined" lines).
std::vector<Served> servedRequests(const std::string& log) {
    std::vector<Served> out;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        std::string_view line = std::string_view(log).substr(start, end - start);
        start = end + 1;
        auto get = line.find("\"GET ");
        if (get == std::string_view::npos) {
            continue;
        }
        auto pathEnd = line.find(' ', get + 5);
        auto after = line.find("\" ", pathEnd);
        if (pathEnd == std::string_view::npos || after == std::string_view::npos) {
            continue;
        }
        Served s;
        s.path = std::string(line.substr(get + 5, pathEnd - get - 5));
        std::string_view rest = line.substr(after + 2);
        auto space = rest.find(' ');
        s.status = static_cast<int>(text::parseIntSaturating(rest.substr(0, space)));
        rest = rest.substr(space + 1);
        s.bytes = text::parseIntSaturating(rest.substr(0, rest.find(' ')));
        out.push_back(s);
    }
    return out;
}

std::vector<Served> servedUnder(const std::vector<Served>& all, std::string_view prefix) {
    std::vector<Served> out;
    for (const Served& s : all) {
        if (text::startsWith(s.path, prefix)) {
            out.push_back(s);
        }
    }
    return out;
}

class PublishDuringDownloadTest : public ::testing::Test {
  public:
    void SetUp() override {
        SKIP_WITHOUT_NGINX();
        key_ = std::move(GeneratePrivateKey().value());
        keyFile_ = dir_.write("keys/release.key", key_.pem().value());
        testing::NginxOptions options;
        options.root = dir_ / "site";
        options.gameRate = kRate;
        fs::create_directories(options.root);
        nginx_ = std::make_unique<testing::Nginx>(options);
    }

    void publish(const std::string& version, const std::map<std::string, std::string>& files) {
        std::error_code ec;
        fs::remove_all(dir_ / "game-src", ec);
        for (const auto& [path, content] : files) {
            dir_.write("game-src/" + path, content);
        }
        CommandRun r = run(publish::runManifest,
                           {"--key", pathToUtf8(keyFile_), "--game", pathToUtf8(dir_ / "game-src"),
                            "--version", version, "--exe", "gta_sa.exe", "--out", pathToUtf8(dir_ / "site")});
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // The manifest as a launcher gets it: fetched from the site, opened with the project's key.
    Manifest fetchManifest() {
        HttpRequest request;
        request.url = nginx_->url("/manifest.json");
        auto data = client_.get(request, 64 << 20);
        EXPECT_TRUE(data) << (data ? "" : data.error().text());
        auto m = data ? Open<Manifest>("manifest", *data, key_.publicKey()) : fail(data.error());
        EXPECT_TRUE(m && m->Validate());
        return m ? std::move(*m) : Manifest{};
    }

    std::unique_ptr<Engine> engineFor(const Manifest& m, int threads) {
        auto e = game_.engine(m);
        e->Client = &client_;
        e->FilesURL = ResolveURL(nginx_->url("/manifest.json"), m.FilesURL).value();
        e->Threads = threads;
        // The throttle holds a response back for up to a second between its parts: that is no stall.
        e->Stall = std::chrono::seconds(30);
        return e;
    }

    std::vector<Served> served(std::size_t atLeast) {
        EXPECT_TRUE(testing::eventually([&] { return servedRequests(nginx_->accessLog()).size() >= atLeast; },
                                        std::chrono::seconds(20)))
            << nginx_->accessLog();
        return servedRequests(nginx_->accessLog());
    }

    TempDir dir_;
    PrivateKey key_;
    fs::path keyFile_;
    std::unique_ptr<testing::Nginx> nginx_;
    HttpClient client_;
    testing::GameFolder game_;
};

TEST_F(PublishDuringDownloadTest, TheRunningDownloadFinishesItsBuildAndTheUpdateFetchesOnlyTheChanges) {
    // Files of one size are fetched in the order of their paths, one at a time: a.bin is on its way when
    // 1.2 is published, and the file 1.2 changes is asked for only after that.
    const std::map<std::string, std::string> build11 = {
        {"a.bin", testing::patternBytes(kFileSize, 1)},
        {"gta_sa.exe", testing::patternBytes(kFileSize, 2)},
    };
    std::map<std::string, std::string> build12 = build11;
    build12["gta_sa.exe"] = testing::patternBytes(kFileSize, 3);
    publish("1.1", build11);

    const Manifest m11 = fetchManifest();
    ASSERT_EQ(m11.Version, "1.1");
    auto e11 = engineFor(m11, 1);
    auto needed = e11->Check(CancelToken::none());
    ASSERT_TRUE(needed);
    ASSERT_EQ(needed->size(), 2u);
    Status downloaded;
    std::jthread download([&] { downloaded = e11->Download(CancelToken::none(), *needed); });

    ASSERT_TRUE(testing::eventually([&] { return e11->Progress().BytesDone > 0; }, std::chrono::seconds(20)));
    publish("1.2", build12);
    // What makes this case: the download was still in its first file when the new build went up.
    EXPECT_EQ(e11->Progress().FilesDone, 0)
        << "the publish took longer than a second of the throttled download";
    download.join();
    ASSERT_TRUE(downloaded) << downloaded.error().text();

    for (const auto& [path, content] : build11) {
        EXPECT_EQ(game_.read(path), content) << path;
    }
    for (const std::string& line : game_.logLines()) {
        EXPECT_FALSE(line.find("повтор загрузки") != std::string::npos) << line;
        EXPECT_FALSE(line.find("не совпа") != std::string::npos) << line;
    }
    // Each file once, whole, from 1.1's folder: the bytes served are exactly the build's size.
    std::vector<Served> files11 = servedUnder(served(1 + 2), "/game/");
    ASSERT_EQ(files11.size(), 2u) << nginx_->accessLog();
    std::int64_t bytes = 0;
    for (const Served& s : files11) {
        EXPECT_TRUE(text::startsWith(s.path, "/game/1.1/")) << s.path;
        EXPECT_EQ(s.status, 200) << s.path;
        bytes += s.bytes;
    }
    EXPECT_EQ(bytes, m11.TotalSize());
    EXPECT_EQ(e11->Finish(), 0);

    // The update to 1.2 fetches the changed file and nothing else.
    const Manifest m12 = fetchManifest();
    ASSERT_EQ(m12.Version, "1.2");
    auto e12 = engineFor(m12, 4);
    auto changed = e12->Check(CancelToken::none());
    ASSERT_TRUE(changed);
    std::vector<std::string> changedPaths;
    for (const MFile& f : *changed) {
        changedPaths.push_back(f.Path);
    }
    EXPECT_EQ(changedPaths, (std::vector<std::string>{"gta_sa.exe"}));
    ASSERT_TRUE(e12->Download(CancelToken::none(), *changed));
    for (const auto& [path, content] : build12) {
        EXPECT_EQ(game_.read(path), content) << path;
    }
    std::vector<Served> all = servedUnder(served(1 + 2 + 1 + 1), "/game/");
    std::vector<std::string> files12;
    for (std::size_t i = files11.size(); i < all.size(); ++i) {
        files12.push_back(all[i].path);
        EXPECT_EQ(all[i].bytes, static_cast<std::int64_t>(kFileSize)) << all[i].path;
    }
    std::sort(files12.begin(), files12.end());
    EXPECT_EQ(files12, (std::vector<std::string>{"/game/1.2/gta_sa.exe"}));
}

}  // namespace
}  // namespace zarvek
