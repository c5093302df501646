#pragma once
// The test website: serves a folder over HTTP on 127.0.0.1 the way a plain file host does (GET and
// HEAD, byte ranges, content types by extension) and misbehaves on purpose, path by path, the ways real
// hosts and networks do: stalls, cut bodies, ignored or botched ranges, error statuses, too many bytes,
// a browser-check page in place of a file, redirects. It records every request for tests to look at.
// Requests in absolute form (as sent to a proxy) are served by their path, so the site can stand in for
// a proxy too.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/loopback_server.h"

namespace zarvek::devsite {

enum class Behaviour {
    Normal,               // serve the file as it is
    Stall,                // head and `bytes` of the body, then wait until released or the client leaves
    NoAnswer,             // say nothing until released (then answer normally) or the client leaves
    Cut,                  // head with the full length, `bytes` of the body, then close the connection
    IgnoreRange,          // answer 200 with the whole file even when a range was asked for
    WrongContentRange,    // answer 206 whose Content-Range starts one byte after the asked offset
    RangeNotSatisfiable,  // answer 416
    Status,               // answer `status` with a short text body
    ExtraBytes,           // send `bytes` more than the file (or range) has, counted in Content-Length
    HtmlPage,             // a browser-check page (text/html) instead of the file
    Redirect,             // answer `status` (302 when 0) with Location `location`
};

struct Rule {
    Behaviour behaviour = Behaviour::Normal;
    std::int64_t bytes = 0;
    int status = 0;
    std::string location;
    // Applies to the first `times` requests of the path, then the path is served normally; 0: always.
    int times = 0;

    static Rule make(Behaviour behaviour, std::int64_t bytes = 0, int status = 0, std::string location = {}) {
        Rule r;
        r.behaviour = behaviour;
        r.bytes = bytes;
        r.status = status;
        r.location = std::move(location);
        return r;
    }
    static Rule stall(std::int64_t bytesBefore) { return make(Behaviour::Stall, bytesBefore); }
    static Rule noAnswer() { return make(Behaviour::NoAnswer); }
    static Rule cut(std::int64_t bytesBefore) { return make(Behaviour::Cut, bytesBefore); }
    static Rule ignoreRange() { return make(Behaviour::IgnoreRange); }
    static Rule wrongContentRange() { return make(Behaviour::WrongContentRange); }
    static Rule rangeNotSatisfiable() { return make(Behaviour::RangeNotSatisfiable); }
    static Rule answer(int status) { return make(Behaviour::Status, 0, status); }
    static Rule extraBytes(std::int64_t extra) { return make(Behaviour::ExtraBytes, extra); }
    static Rule htmlPage() { return make(Behaviour::HtmlPage); }
    static Rule redirect(std::string location, int status = 302) {
        return make(Behaviour::Redirect, 0, status, std::move(location));
    }
    // The same rule for the first k requests only.
    Rule only(int k) const {
        Rule r = *this;
        r.times = k;
        return r;
    }
};

struct RequestRecord {
    std::string method;
    std::string target;  // as sent
    std::string path;    // decoded; an absolute-form target reduced to its path
    std::string peer;    // "127.0.0.1:port": requests of one connection share it
    HeaderFields headers;
    // The first value of a header, its name compared without letter case; empty when absent.
    std::string header(std::string_view name) const;
};

// The text served by the HtmlPage behaviour.
extern const std::string_view kBrowserCheckPage;

class DevSite {
  public:
    explicit DevSite(std::filesystem::path root, LoopbackServerOptions options = {});
    ~DevSite();
    DevSite(const DevSite&) = delete;
    DevSite& operator=(const DevSite&) = delete;

    Status start();
    void stop();

    std::uint16_t port() const { return server_.port(); }
    // "http://127.0.0.1:PORT/".
    std::string url() const { return server_.url(); }
    const std::filesystem::path& root() const { return root_; }

    // Rules are keyed by the decoded path ("/files/a b.bin").
    void setRule(const std::string& path, Rule rule);
    void clearRule(const std::string& path);
    void clearRules();
    // Lets every request that stalls or waits unanswered right now go on.
    void release();
    // Waits until at least `count` requests are stalled or unanswered; false after `timeout`.
    bool waitStalled(std::size_t count, Duration timeout);

    // The requests in arrival order (the latest 10,000).
    std::vector<RequestRecord> requests() const;
    std::size_t requestCount(std::string_view path) const;
    std::size_t acceptedConnections() const { return server_.acceptedConnections(); }
    void clearLog();

  private:
    void handle(const LoopbackRequest& request, LoopbackResponse& response);
    std::optional<Rule> takeRule(const std::string& path);
    // False when the client left or the site stopped before a release.
    bool waitForRelease(LoopbackResponse& response);
    std::optional<std::filesystem::path> resolve(const std::string& path) const;

    std::filesystem::path root_;
    LoopbackServer server_;

    struct ActiveRule {
        Rule rule;
        int used = 0;
    };
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::map<std::string, ActiveRule> rules_;
    std::vector<RequestRecord> log_;
    std::map<std::string, std::size_t, std::less<>> counts_;
    std::uint64_t releases_ = 0;
    std::size_t stalled_ = 0;
};

// Rules from a small JSON document: {"/path": {"kind": "cut", "bytes": 100, "times": 1}, ...}; kinds
// "stall", "no_answer", "cut", "ignore_range", "wrong_content_range", "range_not_satisfiable",
// "status" (with "status"), "extra_bytes", "html", "redirect" (with "location" and an optional
// "status").
Result<std::map<std::string, Rule>> parseRules(std::string_view json);

}  // namespace zarvek::devsite
