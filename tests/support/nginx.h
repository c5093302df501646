#pragma once
// Debian's nginx as a test's web server: the hosting guide's sample configuration (docs/hosting/
// nginx.conf) filled in for a folder of the test, on free loopback ports, started as a child process and
// ended by its process id. Linux only.
//
//     NginxOptions options;
//     options.root = site.path();
//     Nginx nginx(options);            // throws when it cannot start
//     http.get({nginx.url("/config.json")}, ...);
//
// A test begins with SKIP_WITHOUT_NGINX(), which skips it with the reason when nginx is not installed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

// Why nginx cannot be started here (not installed), or nothing.
std::optional<std::string> nginxMissing();

// The first line of a test that needs nginx: skips it, with the reason, where there is none.
#define SKIP_WITHOUT_NGINX()                            \
    if (auto why = ::zarvek::testing::nginxMissing()) { \
        GTEST_SKIP() << *why;                           \
    }

struct NginxTls {
    std::filesystem::path certificate;  // PEM chain, the server's certificate first
    std::filesystem::path key;          // PEM private key
};

struct NginxOptions {
    // The document root (read by the workers as they are).
    std::filesystem::path root;
    // HTTPS on the main port when set; plain HTTP otherwise.
    std::optional<NginxTls> tls;
    // HTTP/2 offered by ALPN on the HTTPS port (HTTP/1.1 only when false).
    bool http2 = true;
    // nginx's limit_rate, bytes a second per connection, for game/... and for every other file outside
    // config.json, manifest.json and launcher.json. Nothing: no limit.
    std::optional<std::int64_t> gameRate;
    std::optional<std::int64_t> otherRate;
};

class Nginx {
  public:
    // Starts nginx and returns once both of its ports take connections; throws with nginx's own error
    // log when it cannot start.
    explicit Nginx(NginxOptions options);
    // Ends it (SIGTERM, then waits for the master process).
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (or with `host` in place of the address, e.g.
    // "localhost"), followed by `path` ("/" put in front when missing).
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;
    // The address of the same path on the plain-HTTP port, which answers with a 301 to `url(path)` over
    // HTTPS.
    std::string redirectUrl(std::string_view path = "/", std::string_view host = "127.0.0.1") const;
    int port() const { return port_; }
    int redirectPort() const { return redirectPort_; }
    // The process id of nginx's master process; 0 while it is stopped.
    long pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Fast shutdown (SIGTERM): open connections are cut. Waits for the master process.
    void stop();
    // SIGKILL to the master and its workers at once, for a server that dies in the middle of a transfer.
    void kill();
    // Stops (when running) and starts again on the same ports, with these options or the current ones.
    void restart();
    void restart(NginxOptions options);

    // The prefix folder: nginx.conf as written, logs/error.log, logs/access.log.
    const std::filesystem::path& prefix() const { return prefix_.path(); }
    std::string errorLog() const;
    std::string accessLog() const;

  private:
    // Writes the configuration and starts nginx on the current ports; false when a port was taken
    // meanwhile (the caller picks others).
    bool start();
    void writeConfig() const;

    NginxOptions options_;
    TempDir prefix_;
    int port_ = 0;
    int redirectPort_ = 0;
    long pid_ = 0;
};

// A certificate authority of a test's own and certificates it signed, made with the openssl command line
// in a temporary folder.
class TestCertificates {
  public:
    // Throws when openssl fails.
    TestCertificates();

    // Why the openssl command line cannot be used here, or nothing.
    static std::optional<std::string> missing();

    // The authority's certificate (PEM), to be trusted by the client under test.
    std::filesystem::path caCertificate() const { return dir_ / "ca.pem"; }
    // A second authority's certificate, trusted by nobody.
    std::filesystem::path strangerCaCertificate() const { return dir_ / "stranger-ca.pem"; }

    // Server certificates with their keys:
    NginxTls good() const;       // for 127.0.0.1 and localhost, valid now
    NginxTls expired() const;    // for the same names, ended in the past
    NginxTls wrongHost() const;  // valid now, but for another host only
    NginxTls untrusted() const;  // for 127.0.0.1 and localhost, signed by the stranger authority

  private:
    TempDir dir_;
};

}  // namespace zarvek::testing
