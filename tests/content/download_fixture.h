/*
 * Gives a download test its surroundings in one object: content is put on the site, rules bend the
 * answers for a path, and the engine built here fetches over HTTP into the game folder. Afterwards
 * a test reads the recorded requests and the log to see how the engine got there. The engine holds
 * a pointer to this object's client, so it must not outlive it.
 */
#pragma once
// A game folder, the test website serving a build under "/files/", and an engine between them.

#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/text.h"
#include "content/engine.h"
#include "engine_fixture.h"
#include "support/test_site.h"

namespace zarvek::testing {

using devsite::Rule;

struct Request {
    std::string path;                   // the game path asked for
    std::optional<std::int64_t> range;  // the offset of "Range: bytes=N-"
    std::string userAgent;
    std::string acceptEncoding;
};

struct DownloadSite {
    GameFolder game;
    TestSite site;
    HttpClient client;

    std::unique_ptr<Engine> engine(const Manifest& m) {
        auto e = game.engine(m);
        e->Client = &client;
        e->FilesURL = site.url("/files/");
        return e;
    }
    void put(const std::string& path, const std::string& content) { site.write("files/" + path, content); }
    void rule(const std::string& path, Rule r) { site.rule("/files/" + path, std::move(r)); }
    void normal(const std::string& path) { site.site().clearRule("/files/" + path); }

    std::vector<Request> requests() const {
        std::vector<Request> out;
        for (const auto& r : site.requests()) {
            Request q;
            q.path = r.path.substr(std::string_view("/files/").size());
            std::string range = r.header("Range");
            if (!range.empty()) {
                // Only an open-ended range is read right: "bytes=400-" has 10 characters, and
                // skipping 6 and keeping 10 - 7 = 3 leaves "400".
                q.range = text::parseIntSaturating(range.substr(6, range.size() - 7));  // "bytes=N-"
            }
            q.userAgent = r.header("User-Agent");
            q.acceptEncoding = r.header("Accept-Encoding");
            out.push_back(q);
        }
        return out;
    }
    std::vector<Request> requestsFor(const std::string& path) const {
        std::vector<Request> out;
        for (auto& r : requests()) {
            if (r.path == path) {
                out.push_back(r);
            }
        }
        return out;
    }

    // The name comes from the hash of the whole content, not from the path, so a test can plant a
    // partial file before the download starts.
    std::string partial(const std::string& content) const {
        return ".zarvek/tmp/" + sha256Hex(content) + ".part";
    }
    int retries() const {
        int n = 0;
        for (const auto& line : game.logLines()) {
            n += line.find(" повтор загрузки ") != std::string::npos;
        }
        return n;
    }
};

}  // namespace zarvek::testing
