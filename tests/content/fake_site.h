#pragma once
// TEMPORARY: an in-process stand-in for the test website until the real one is merged.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"

namespace zarvek::testing {

struct Behaviour {
    int status = 0;                  // answer with this status and no body
    bool ignoreRange = false;        // answer 200 with the whole content to a range request
    bool wrongContentRange = false;  // a 206 whose range starts at 0
    std::int64_t cutAfter = -1;      // end the connection after this many body bytes
    bool stall = false;              // after the body bytes, send nothing more
    std::string extra = "";          // bytes beyond the content
    int times = 0;                   // for this many requests, then normal; 0 for all
};

struct Seen {
    std::string path;
    std::optional<std::int64_t> range;
    std::vector<std::pair<std::string, std::string>> headers;
};

class FakeSite {
  public:
    static FakeSite* current;
    std::string base = "http://127.0.0.1:1/files/";

    FakeSite() { current = this; }
    ~FakeSite() { current = nullptr; }

    std::string url() const { return base; }
    void put(const std::string& path, const std::string& content) {
        std::lock_guard lock(mu);
        files[path] = content;
    }
    void behave(const std::string& path, Behaviour b) {
        std::lock_guard lock(mu);
        behaviours[path] = b;
    }
    std::vector<Seen> requests() {
        std::lock_guard lock(mu);
        return seen;
    }
    std::vector<Seen> requestsFor(const std::string& path) {
        std::lock_guard lock(mu);
        std::vector<Seen> out;
        for (const auto& s : seen) {
            if (s.path == path) {
                out.push_back(s);
            }
        }
        return out;
    }

    Result<HttpResponseHead> serve(const HttpRequest& req, const HttpClient::HeadHandler& onHead,
                                   const HttpClient::BodyHandler& onBody);

  private:
    std::mutex mu;
    std::map<std::string, std::string> files;
    std::map<std::string, Behaviour> behaviours;
    std::vector<Seen> seen;
};

}  // namespace zarvek::testing
