// The launcher installing a build from Debian's nginx, the way a project hosts it: over plain HTTP, over
// HTTPS with HTTP/1.1 and with HTTP/2, through a redirect from http to https, resuming by range after the
// server restarts in the middle of a file, and refusing certificates that must not be trusted.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "base/crypto.h"
#include "base/file.h"
#include "base/http.h"
#include "base/path_text.h"
#include "launcher_fixture.h"
#include "support/eventually.h"
#include "support/nginx.h"

namespace zarvek {
namespace {

using testing::Files;
using testing::LauncherWorld;
using testing::Nginx;
using testing::NginxOptions;
using testing::NginxTls;
using testing::readAll;
using testing::TestCertificates;
using testing::waitFor;

// Why this machine cannot run these tests (nginx or openssl missing), or nothing.
std::optional<std::string> missingTools() {
    if (auto why = testing::nginxMissing()) {
        return why;
    }
    return TestCertificates::missing();
}

#define SKIP_WITHOUT_TOOLS()         \
    if (auto why = missingTools()) { \
        GTEST_SKIP() << *why;        \
    }

const Files kBuild = {
    {"gta_sa.exe", "MZ game 1.0"},
    {"data/main.cfg", "fps=60\n"},
    {"models/машина.dff", testing::patternBytes(300000, 7)},
    {"audio/big.dat", testing::patternBytes(2 << 20, 3)},
};

enum class Transport { Http, Https11, Https2 };

std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
        case Transport::Http:
            return "PlainHttp";
        case Transport::Https11:
            return "HttpsWithHttp11";
        case Transport::Https2:
            return "HttpsWithHttp2";
    }
    return "Unknown";
}

// A launcher world whose site folder nginx serves: the site's launcher/ folder is nginx's document root,
// so config.json, manifest.json and game/... lie where the hosting guide puts them.
class HostedWorld {
  public:
    explicit HostedWorld(Transport transport = Transport::Https2) {
        if (transport != Transport::Http) {
            certificates_.emplace();
        }
        options_.root = world.project.site().root() / "launcher";
        std::filesystem::create_directories(options_.root);
        if (certificates_) {
            options_.tls = certificates_->good();
            options_.http2 = transport == Transport::Https2;
            http_.extraCA = certificates_->caCertificate();
        }
        nginx.emplace(options_);
    }

    LauncherWorld world;
    std::optional<Nginx> nginx;

    const TestCertificates& certificates() const { return *certificates_; }
    NginxOptions nginxOptions() const { return options_; }
    HttpOptions httpOptions() const { return http_; }

    std::unique_ptr<Launcher> make(std::string configURL = "", std::function<void(Options&)> edit = {}) {
        if (configURL.empty()) {
            configURL = nginx->url("/config.json");
        }
        return world.make([&](Options& o) {
            o.ConfigURLs = {configURL};
            o.Client = std::make_shared<HttpClient>(http_);
            if (edit) {
                edit(o);
            }
        });
    }

    // The access log's lines for one path, as nginx wrote them.
    std::vector<std::string> requestsFor(std::string_view path) const {
        std::vector<std::string> lines;
        std::istringstream log(nginx->accessLog());
        std::string line;
        while (std::getline(log, line)) {
            if (line.find(" " + std::string(path) + " HTTP/") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::string gameFile(const std::string& path) const {
        return readAll(world.gameDir() / pathFromUtf8(path));
    }

  private:
    std::optional<TestCertificates> certificates_;
    NginxOptions options_;
    HttpOptions http_;
};

// Installs from the configuration address and waits for the job to end.
Snapshot install(HostedWorld& hosted, Launcher& l) {
    l.Refresh();
    if (l.Snapshot().Phase != "install") {
        ADD_FAILURE() << "the refresh ended in " << l.Snapshot().Phase << ": " << l.Snapshot().Error;
        return l.Snapshot();
    }
    EXPECT_TRUE(l.Install(pathToUtf8(hosted.world.gameDir())));
    return waitFor(
        l, [](const Snapshot& s) { return s.Phase == "ready" || s.Phase == "error"; },
        std::chrono::seconds(60));
}

std::string logOf(Launcher& l) {
    std::string all;
    if (auto tail = l.Log().Tail()) {
        for (const std::string& line : *tail) {
            all += line + "\n";
        }
    }
    return all;
}

class HostedInstall : public ::testing::TestWithParam<Transport> {};

TEST_P(HostedInstall, AWholeBuildArrivesAndEveryFileMatches) {
    SKIP_WITHOUT_TOOLS();
    HostedWorld hosted(GetParam());
    hosted.world.project.publish("1.0", kBuild);
    auto l = hosted.make();

    const Snapshot s = install(hosted, *l);
    ASSERT_EQ(s.Phase, "ready") << s.Error;
    EXPECT_EQ(s.Game.Installed, "1.0");
    for (const auto& [path, content] : kBuild) {
        EXPECT_EQ(hosted.gameFile(path), content) << path;
    }
    // Each file was asked for once, with the protocol of the transport.
    const std::string protocol = GetParam() == Transport::Https2 ? "HTTP/2.0\"" : "HTTP/1.1\"";
    for (const std::string path : {"/config.json", "/manifest.json", "/game/audio/big.dat"}) {
        const auto lines = hosted.requestsFor(path);
        ASSERT_FALSE(lines.empty()) << path << "\n" << hosted.nginx->accessLog();
        EXPECT_NE(lines.front().find(protocol), std::string::npos) << lines.front();
    }
    EXPECT_EQ(hosted.requestsFor("/game/audio/big.dat").size(), 1u);
}

// nginx is restarted while the big file is half way: the partial file stays, and the next request asks
// only for the rest of it, by range. No If-Range goes with it: the partial file is named by the content's
// hash and a build's file addresses never change, so a range of a changed file can only end in the hash
// mismatch that the engine already starts the file over on.
TEST_P(HostedInstall, ARestartOfTheServerMidFileIsResumedByRange) {
    SKIP_WITHOUT_TOOLS();
    HostedWorld hosted(GetParam());
    hosted.world.project.publish("1.0", kBuild);
    const std::string& big = kBuild.at("audio/big.dat");
    NginxOptions throttled = hosted.nginxOptions();
    // At this pace the file would take half a minute: it is surely cut in the middle.
    throttled.gameRate = 64 * 1024;
    hosted.nginx->restart(throttled);
    // Long enough between attempts that the refused connections while nginx starts again do not use up
    // the retries on a loaded machine.
    auto l = hosted.make("", [](Options& o) { o.Backoff = std::chrono::milliseconds(100); });
    l->Refresh();
    ASSERT_TRUE(l->Install(pathToUtf8(hosted.world.gameDir())));

    const std::filesystem::path partial =
        hosted.world.gameDir() / ".zarvek" / "tmp" / (sha256Hex(big) + ".part");
    ASSERT_TRUE(testing::eventually([&] {
        std::error_code ec;
        return std::filesystem::file_size(partial, ec) > 0 && !ec;
    })) << "the big file's download never began";
    NginxOptions unthrottled = hosted.nginxOptions();
    hosted.nginx->restart(unthrottled);

    const Snapshot s = waitFor(
        *l, [](const Snapshot& x) { return x.Phase == "ready" || x.Phase == "error"; },
        std::chrono::seconds(60));
    ASSERT_EQ(s.Phase, "ready") << s.Error;
    EXPECT_EQ(hosted.gameFile("audio/big.dat"), big);
    EXPECT_NE(logOf(*l).find("повтор загрузки audio/big.dat"), std::string::npos) << logOf(*l);

    // The answer after the restart: 206 for exactly the bytes from where the partial file ended.
    bool resumed = false;
    const std::regex line(R"re("GET /game/audio/big\.dat HTTP/[0-9.]+" (\d+) (\d+) "bytes=(\d+)-")re");
    for (const std::string& entry : hosted.requestsFor("/game/audio/big.dat")) {
        std::smatch m;
        if (std::regex_search(entry, m, line) && m[1] == "206") {
            const std::int64_t from = std::stoll(m[3]);
            EXPECT_GT(from, 0);
            EXPECT_LT(from, static_cast<std::int64_t>(big.size()));
            EXPECT_EQ(std::stoll(m[2]), static_cast<std::int64_t>(big.size()) - from) << entry;
            resumed = true;
        }
    }
    EXPECT_TRUE(resumed) << hosted.nginx->accessLog();
}

INSTANTIATE_TEST_SUITE_P(Transports, HostedInstall,
                         ::testing::Values(Transport::Http, Transport::Https11, Transport::Https2),
                         transportName);

TEST(HostedInstallOverHttps, APlainHttpConfigurationAddressIsRedirectedToHttps) {
    SKIP_WITHOUT_TOOLS();
    HostedWorld hosted;
    hosted.world.project.publish("1.0", kBuild);
    auto l = hosted.make(hosted.nginx->redirectUrl("/config.json"));

    const Snapshot s = install(hosted, *l);
    ASSERT_EQ(s.Phase, "ready") << s.Error;
    for (const auto& [path, content] : kBuild) {
        EXPECT_EQ(hosted.gameFile(path), content) << path;
    }
    const std::string log = hosted.nginx->accessLog();
    EXPECT_NE(log.find("\"GET /config.json HTTP/1.1\" 301"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /config.json HTTP/2.0\" 200"), std::string::npos) << log;
}

// The configuration and the manifest come from a server the launcher trusts; the files' address is a
// second nginx with a certificate that must be refused. Nothing of the build is placed, the player reads
// the short cause, and the log names the library's reason.
TEST(HostedInstallOverHttps, ACertificateThatMustNotBeTrustedStopsTheInstallWithNothingPlaced) {
    SKIP_WITHOUT_TOOLS();
    struct Case {
        const char* name;
        NginxTls (TestCertificates::*certificate)() const;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"untrusted", &TestCertificates::untrusted, "unable to get local issuer certificate"},
        {"expired", &TestCertificates::expired, "certificate has expired"},
        {"wrong host", &TestCertificates::wrongHost, "no alternative certificate subject name matches"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostedWorld hosted;
        NginxOptions bad = hosted.nginxOptions();
        bad.tls = (hosted.certificates().*c.certificate)();
        Nginx files(bad);
        hosted.world.project.publish("1.0", kBuild, [&](Manifest& m) { m.FilesURL = files.url("/game/"); });
        auto l = hosted.make();

        const Snapshot s = install(hosted, *l);
        EXPECT_EQ(s.Phase, "error");
        EXPECT_NE(s.Error.find("ошибка защищённого соединения"), std::string::npos) << s.Error;
        for (const auto& [path, content] : kBuild) {
            EXPECT_FALSE(std::filesystem::exists(hosted.world.gameDir() / pathFromUtf8(path))) << path;
        }
        const std::string log = logOf(*l);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // Not a byte of a game file left the server.
        EXPECT_EQ(files.accessLog().find("GET /game/"), std::string::npos) << files.accessLog();
    }
}

}  // namespace
}  // namespace zarvek
