// The nginx the HTTPS tests serve through: the hosting guide's configuration as it is started, its
// cache rules, ranges and redirect, and the harness's restart and kill.

#include <gtest/gtest.h>

#include "base/http.h"
#include "support/http_fetch.h"
#include "support/nginx.h"
#include "support/raw_http.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using testing::Nginx;
using testing::NginxOptions;
using testing::RawConnection;
using testing::RawResponse;
using testing::TempDir;

// Sets the root alone and leaves the other options at their defaults; a test that needs a rate
// limit or TLS changes the returned options before it starts nginx.
NginxOptions serving(const TempDir& root) {
    NginxOptions options;
    options.root = root.path();
    return options;
}

// Sets the address alone, so these requests go out with the client's defaults for the rest.
HttpRequest requestFor(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Writes the request by hand, so the test sees the server's own answer, a 301 included. The text
// in extra goes in before the blank line that ends the headers, so each header line passed there
// must bring its own \r\n.
RawResponse rawGet(int port, const std::string& path, const std::string& extra = "") {
    RawConnection connection(static_cast<std::uint16_t>(port));
    connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
    return connection.read();
}

TEST(NginxHarness, ServesTheGuidesCacheRulesPerKindOfFile) {
    SKIP_WITHOUT_NGINX();
    TempDir root;
    root.write("config.json", "{}");
    root.write("manifest.json", "signed");
    root.write("launcher.json", "signed");
    root.write("game/1.0/data/a.bin", "game bytes");
    root.write("other.txt", "other");
    Nginx nginx(serving(root));

    struct Case {
        std::string path;
        std::string body;
        std::string cacheControl;
    };
    // The two bodies "signed" are plain filler, as only the path decides which rule applies. The
    // game file may be cached for 365 days of 86400 seconds, which is 31536000; the last case
    // expects no caching rule at all.
    const std::vector<Case> cases = {
        {"/config.json", "{}", "no-cache"},
        {"/manifest.json", "signed", "no-cache"},
        {"/launcher.json", "signed", "no-cache"},
        {"/game/1.0/data/a.bin", "game bytes", "public, max-age=31536000, immutable"},
        {"/other.txt", "other", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Offering gzip gives the empty content-encoding check below its meaning: the server must
        // send the bytes as they are even to a client that accepts compression.
        const RawResponse r = rawGet(nginx.port(), c.path, "Accept-Encoding: gzip\r\n");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("cache-control"), c.cacheControl);
        EXPECT_EQ(r.header("content-encoding"), "");
    }
    EXPECT_EQ(rawGet(nginx.port(), "/config.json").header("content-type"), "application/json");
    EXPECT_EQ(rawGet(nginx.port(), "/game/1.0/data/a.bin").header("content-type"),
              "application/octet-stream");
}

TEST(NginxHarness, AnswersARangeWithTheRestOfTheFile) {
    SKIP_WITHOUT_NGINX();
    TempDir root;
    root.write("game/1.0/a.bin", "0123456789");
    Nginx nginx(serving(root));
    // An open range from offset 4 of a ten-byte file leaves bytes 4 to 9, six in number, and the
    // full size 10 follows the slash in content-range.
    const RawResponse r = rawGet(nginx.port(), "/game/1.0/a.bin", "Range: bytes=4-\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "456789");
    EXPECT_EQ(r.header("content-range"), "bytes 4-9/10");
}

TEST(NginxHarness, ThePlainPortRedirectsToTheSamePathOverHttps) {
    SKIP_WITHOUT_NGINX();
    TempDir root;
    Nginx nginx(serving(root));
    // The root is empty, so the redirect cannot depend on the file being there. The query must
    // survive, and the location must name the main port instead of the one that was asked.
    const RawResponse r = rawGet(nginx.redirectPort(), "/config.json?x=1");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header("location"), "https://127.0.0.1:" + std::to_string(nginx.port()) + "/config.json?x=1");
}

TEST(NginxHarness, RestartKeepsThePortsAndTakesNewOptions) {
    SKIP_WITHOUT_NGINX();
    TempDir root;
    root.write("a.txt", "a");
    Nginx nginx(serving(root));
    const int port = nginx.port();
    const long firstPid = nginx.pid();
    // The same file name with another content in the second folder lets the body tell which root
    // is being served after the restart.
    TempDir other;
    other.write("a.txt", "other a");
    nginx.restart(serving(other));
    EXPECT_EQ(nginx.port(), port);
    // A new process id shows that nginx was really started again, while the unchanged port keeps
    // addresses handed out earlier valid.
    EXPECT_NE(nginx.pid(), firstPid);
    EXPECT_EQ(rawGet(port, "/a.txt").body, "other a");
}

TEST(NginxHarness, StopAndKillLeaveNothingAnswering) {
    SKIP_WITHOUT_NGINX();
    TempDir root;
    Nginx nginx(serving(root));
    const int port = nginx.port();
    nginx.kill();
    EXPECT_FALSE(nginx.running());
    // Opening the connection is itself the check: the constructor throws when nothing listens on
    // the port.
    EXPECT_THROW(RawConnection connection(static_cast<std::uint16_t>(port)), std::exception);
    nginx.restart();
    // The root holds no files, so a 404 is the proof that nginx answers again on the old port
    // after the kill.
    EXPECT_EQ(rawGet(port, "/nothing").status, 404);
    nginx.stop();
    EXPECT_THROW(RawConnection connection(static_cast<std::uint16_t>(port)), std::exception);
}

TEST(NginxHarness, ARateLimitSlowsOnlyItsLocation) {
    SKIP_WITHOUT_NGINX();
    TempDir root;
    root.write("game/1.0/a.bin", std::string(1000, 'x'));
    root.write("config.json", "{}");
    // So slow that the whole file could not arrive within a test's life, while config.json is not held.
    NginxOptions options = serving(root);
    options.gameRate = 1;
    Nginx nginx(options);
    // Fetched whole from the same server first, which shows that the limit set for the game folder
    // does not hold other paths.
    EXPECT_EQ(rawGet(nginx.port(), "/config.json").body, "{}");
    RawConnection connection(static_cast<std::uint16_t>(nginx.port()));
    connection.send("GET /game/1.0/a.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Reading ends after 300 ms with what has come by then, so the test need not wait for the slow
    // body; an incomplete response is the expected result.
    const RawResponse slow = connection.read(false, std::chrono::milliseconds(300));
    EXPECT_FALSE(slow.complete);
}

TEST(TestCertificates, EachServerCertificateFailsVerificationForItsOwnReason) {
    if (auto why = testing::TestCertificates::missing()) {
        GTEST_SKIP() << *why;
    }
    const testing::TestCertificates certificates;
    struct Case {
        const char* name;
        testing::NginxTls tls;
        bool verifies;
        // Looked for as a part of openssl's output. The empty reason of the good certificate
        // matches any output, so that case rests on the exit code.
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"good", certificates.good(), true, ""},
        {"expired", certificates.expired(), false, "certificate has expired"},
        {"wrong host", certificates.wrongHost(), false, "IP address mismatch"},
        {"untrusted", certificates.untrusted(), false, "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address check is what makes the wrong host case fail, since plain chain verification
        // does not compare names or addresses.
        const auto result = testing::runProgram(
            "/usr/bin/openssl", {"verify", "-CAfile", certificates.caCertificate().string(), "-verify_ip",
                                 "127.0.0.1", "-purpose", "sslserver", c.tls.certificate.string()});
        EXPECT_EQ(result.exitCode == 0, c.verifies) << result.out << result.err;
        // Both output streams are searched together, so the check does not depend on which one
        // openssl writes its reason to.
        EXPECT_NE((result.out + result.err).find(c.reason), std::string::npos) << result.out << result.err;
    }
}

// The HTTP client against nginx with the test authority's certificates: the system's store alone does not
// know that authority, the extra authority file makes it trusted for both of the certificate's names,
// and a file that cannot serve as one fails every request instead of quietly trusting less or more.
class HttpsClient : public ::testing::Test {
  protected:
    // A skip here also keeps the test body from running, which is why the tests may use
    // certificates_ and nginx_ without checking them. The certificates and the root's file are
    // made before nginx starts with them.
    void SetUp() override {
        SKIP_WITHOUT_NGINX();
        if (auto why = testing::TestCertificates::missing()) {
            GTEST_SKIP() << *why;
        }
        certificates_.emplace();
        root_.write("config.json", "{}");
        NginxOptions options = serving(root_);
        options.tls = certificates_->good();
        nginx_.emplace(options);
    }

    // Optional, because the certificates and the server are made only once SetUp has found the
    // tools they need. Members are destroyed in reverse order, so nginx_ goes before the folder
    // and certificates it serves from.
    std::optional<testing::TestCertificates> certificates_;
    TempDir root_;
    std::optional<Nginx> nginx_;
};

TEST_F(HttpsClient, TheSystemsStoreAloneRefusesTheTestAuthority) {
    HttpClient client;
    const testing::Fetched f = testing::getAll(client, requestFor(nginx_->url("/config.json")), 1024);
    ASSERT_TRUE(f.error.has_value());
    // The player's text stays general, while the log text must carry the exact reason from the
    // verification.
    EXPECT_EQ(f.error->text(), "ошибка защищённого соединения");
    EXPECT_NE(f.error->logText().find("unable to get local issuer certificate"), std::string::npos)
        << f.error->logText();
}

TEST_F(HttpsClient, AnExtraAuthorityIsTrustedForEveryNameOfTheCertificate) {
    HttpOptions options;
    options.extraCA = certificates_->caCertificate();
    HttpClient client(options);
    // One client asks for both names in turn, so the authority must hold for more than its first
    // connection.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const testing::Fetched f =
            testing::getAll(client, requestFor(nginx_->url("/config.json", host)), 1024);
        // The text after the check is evaluated only when the check fails, that is, when there is
        // an error to read.
        EXPECT_FALSE(f.error.has_value()) << f.error->logText();
        EXPECT_EQ(f.body, "{}");
    }
}

TEST_F(HttpsClient, AnExtraAuthorityFileThatCannotServeFailsEveryRequest) {
    TempDir dir;
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string reason;
    };
    // The missing file has an empty reason, which matches any text, so only the common beginning
    // of its message is checked. The key is a real file of the test authority's set, yet it holds
    // no certificate.
    const std::vector<Case> cases = {
        {"missing", dir / "none.pem", ""},
        {"no certificate", dir.write("empty.pem", "not a certificate\n"), "в файле нет сертификатов"},
        {"a key only", certificates_->good().key, "в файле нет сертификатов"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpOptions options;
        options.extraCA = c.file;
        HttpClient client(options);
        // The plain address is tried as well: a bad authority file must fail even a request that
        // starts without TLS, instead of showing up only after the redirect.
        for (const std::string& url : {nginx_->url("/config.json"), nginx_->redirectUrl("/config.json")}) {
            const testing::Fetched f = testing::getAll(client, requestFor(url), 1024);
            ASSERT_TRUE(f.error.has_value()) << url;
            EXPECT_TRUE(f.error->text().starts_with("не удалось прочитать сертификаты")) << f.error->text();
            EXPECT_NE(f.error->text().find(c.reason), std::string::npos) << f.error->text();
        }
    }
}

}  // namespace
}  // namespace zarvek
