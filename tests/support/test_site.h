#pragma once
// A test website on a free loopback port, serving a temporary folder: files are written into it by the
// test, misbehaviour is set per path, and the requests it saw can be inspected.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devsite/devsite.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

class TestSite {
  public:
    // Starts at once; throws when the site cannot start (the test then fails).
    explicit TestSite(LoopbackServerOptions options = {});
    ~TestSite();
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    // "http://127.0.0.1:PORT" followed by `path` (a "/" is put in front when missing).
    std::string url(std::string_view path = "/") const;
    // Writes a file below the site's folder, creating parents.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
    const std::filesystem::path& root() const { return dir_.path(); }

    devsite::DevSite& site() { return site_; }
    void rule(const std::string& path, devsite::Rule rule) { site_.setRule(path, std::move(rule)); }
    void clearRules() { site_.clearRules(); }
    void release() { site_.release(); }
    bool waitStalled(std::size_t count, Duration timeout = std::chrono::seconds(5)) {
        return site_.waitStalled(count, timeout);
    }

    std::vector<devsite::RequestRecord> requests() const { return site_.requests(); }
    std::size_t requestCount(std::string_view path) const { return site_.requestCount(path); }
    std::size_t connections() const { return site_.acceptedConnections(); }

  private:
    TempDir dir_;
    devsite::DevSite site_;
};

// Deterministic bytes that differ from position to position, for bodies whose order matters.
std::string patternBytes(std::size_t n, unsigned seed = 1);

}  // namespace zarvek::testing
