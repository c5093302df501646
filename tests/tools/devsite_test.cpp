/*
 * Tests the test website from outside, over real loopback connections: how it serves files and
 * ranges, keeps to its folder, logs requests and misbehaves when a rule says so. Two kinds of
 * client are used. Raw connections send exact bytes and show the bare answer, while fetch goes
 * through the real HttpClient and shows what a program would make of it. The last two tests check
 * the rule parser and a failed start without any request.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/http.h"
#include "devsite_fetch.h"
#include "support/links.h"
#include "support/raw_http.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using devsite::Rule;
using testing::fetch;
using testing::Fetch;
using testing::patternBytes;
using testing::RawConnection;
using testing::RawResponse;
using testing::TestSite;

// Sends one GET on a connection of its own, with the target exactly as written, so that dot
// segments, bad escapes and backslashes reach the site untouched. `extra` must consist of whole
// header lines, each with its own line end, because the blank line that closes the head follows
// directly.
RawResponse rawGet(std::uint16_t port, const std::string& target, const std::string& extra = "") {
    RawConnection c(port);
    c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
    return c.read();
}

class DevSiteTest : public ::testing::Test {
  protected:
    // Each test of this fixture has a fresh site with a game.bin of 1000 bytes, so its last valid
    // offset is 999.
    DevSiteTest() : body(patternBytes(1000)) { site.write("files/game.bin", body); }
    std::string body;
    TestSite site;
    HttpClient client;
};

TEST_F(DevSiteTest, ServesFilesWithLengthTypeAndRanges) {
    site.write("config.json", R"({"a":1})");
    auto json = fetch(client, site.url("/config.json"));
    ASSERT_TRUE(json.head) << json.head.error().text();
    EXPECT_EQ(json.seen.header("content-type"), "application/json");
    EXPECT_EQ(json.seen.contentLength, 7);
    EXPECT_EQ(json.body, R"({"a":1})");

    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    };
    // An end past the file is cut back: 990-5000 gives 990-999, 10 bytes. "-5" counts from the end
    // and gives 995-999. A start at 1000 or later has nothing to send and gets 416 with the file's
    // size. A reversed range, several ranges at once or another unit are ignored, and the whole
    // file comes with 200.
    const std::vector<Case> cases = {
        {"bytes=400-", 206, "bytes 400-999/1000", body.substr(400)},
        {"bytes=10-19", 206, "bytes 10-19/1000", body.substr(10, 10)},
        {"bytes=990-5000", 206, "bytes 990-999/1000", body.substr(990)},
        {"bytes=-5", 206, "bytes 995-999/1000", body.substr(995)},
        {"bytes=999-", 206, "bytes 999-999/1000", body.substr(999)},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=5000-6000", 416, "bytes */1000", ""},
        {"bytes=20-10", 200, "", body},
        {"bytes=1-2,5-6", 200, "", body},
        {"items=1-2", 200, "", body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        RawResponse r = rawGet(site.site().port(), "/files/game.bin", "Range: " + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("content-range"), c.contentRange);
        EXPECT_TRUE(r.body == c.body);
    }
}

TEST_F(DevSiteTest, HeadAnswersTheLengthWithoutTheBody) {
    RawConnection c(site.site().port());
    // Both requests go out in one write on the same connection. If the site sent a body after the
    // HEAD answer, those bytes would be read as the start of the GET answer and the last check
    // would fail.
    c.send("HEAD /files/game.bin HTTP/1.1\r\nHost: x\r\n\r\nGET /files/game.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    // The argument tells the reader that no body follows, although the head announces 1000 bytes.
    RawResponse head = c.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "1000");
    EXPECT_TRUE(c.read().body == body);
}

TEST_F(DevSiteTest, DecodesPathsAndNeverLeavesItsFolder) {
    site.write("dir/a b.txt", "spaced");
    site.write("dir/игра.txt", "cyrillic");
    testing::TempDir outside;
    // This word is in none of the files inside the site, so finding it in an answer means that the
    // site read outside its folder.
    auto secret = outside.write("secret.txt", "secret");
    // Empty when links can be made; otherwise it holds the reason, which the skip message at the
    // end prints.
    const auto noLinks = testing::symlinksUnavailable();
    if (!noLinks) {
        testing::makeSymlink(secret, site.root() / "link.txt");
        testing::makeSymlink(outside.path(), site.root() / "linkdir");
        testing::makeSymlink(site.root() / "dir" / "a b.txt", site.root() / "inside.txt");
    }

    EXPECT_EQ(rawGet(site.site().port(), "/dir/a%20b.txt").body, "spaced");
    // The escapes are the UTF-8 bytes of the file's name, игра.
    EXPECT_EQ(rawGet(site.site().port(), "/dir/%D0%B8%D0%B3%D1%80%D0%B0.txt").body, "cyrillic");
    if (!noLinks) {
        EXPECT_EQ(rawGet(site.site().port(), "/inside.txt").body, "spaced") << "links within the folder work";
    }
    EXPECT_EQ(rawGet(site.site().port(), "//dir/./a%20b.txt").body, "spaced");
    // These cover parent steps written plainly, escaped and mixed, links that lead out, folders, a
    // missing name, escaped slashes, a zero byte, a malformed escape and backslashes. Whether the
    // site answers 400 or 404 is left open; what counts is that it refuses and shows nothing of
    // the outside file.
    for (std::string target :
         {"/../secret.txt", "/dir/../../secret.txt", "/%2e%2e/secret.txt", "/dir/%2E%2E/%2e%2e/secret.txt",
          "/link.txt", "/linkdir/secret.txt", "/dir", "/", "/missing", "/dir%2f..%2f..%2fsecret.txt",
          "/a%00b", "/bad%zz", "/dir\\..\\..\\secret.txt"}) {
        SCOPED_TRACE(target);
        RawResponse r = rawGet(site.site().port(), target);
        EXPECT_TRUE(r.status == 404 || r.status == 400) << r.status;
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }
    // The skip comes last so that the other checks have run by then. Without links the two link
    // names do not exist, and they must be refused all the same.
    if (noLinks) {
        GTEST_SKIP() << "the link cases ran as missing names: " << *noLinks;
    }
}

TEST_F(DevSiteTest, RecordsRequestsTheirHeadersAndConnections) {
    auto a = fetch(client, site.url("/files/game.bin"), 10, {{"User-Agent", "ZarvekLauncher"}});
    auto b = fetch(client, site.url("/files/game.bin"));
    ASSERT_TRUE(a.head && b.head);
    auto log = site.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/files/game.bin");
    EXPECT_EQ(log[0].header("range"), "bytes=10-");
    // The name was sent as "User-Agent", so this also shows that the lookup ignores case. A header
    // that was not sent reads as an empty string, as the next line expects.
    EXPECT_EQ(log[0].header("USER-AGENT"), "ZarvekLauncher");
    EXPECT_EQ(log[1].header("range"), "");
    EXPECT_EQ(site.requestCount("/files/game.bin"), 2u);
    EXPECT_EQ(site.requestCount("/other"), 0u);
    // Two requests but one connection: the client kept the first one open and used it again.
    EXPECT_EQ(site.connections(), 1u);
    site.site().clearLog();
    EXPECT_TRUE(site.requests().empty());
    EXPECT_EQ(site.requestCount("/files/game.bin"), 0u);
}

TEST_F(DevSiteTest, StallEndsWhenTheClientGivesUp) {
    site.rule("/files/game.bin", Rule::stall(300));
    HttpRequest r;
    r.url = site.url("/files/game.bin");
    // The client gives up once it has what comes before the stall, however long that took to arrive.
    const CancelToken giveUp = CancelToken::make();
    r.cancel = giveUp;
    std::string got;
    auto head = client.stream(
        r, [](const HttpResponseHead&) -> Status { return {}; },
        [&](std::string_view b) -> Status {
            got.append(b);
            // The rule lets out 300 bytes before it holds, so the cancel falls while the site is
            // stalling, and no further bytes may arrive after it.
            if (got.size() >= 300) {
                giveUp.cancel();
            }
            return {};
        });
    ASSERT_FALSE(head);
    EXPECT_TRUE(head.error().hasKind(ErrorKind::Cancelled));
    EXPECT_EQ(got.size(), 300u);
    // The stalled handler notices the closed connection and lets go without a release.
    auto waitGone = [&] {
        for (int i = 0; i < 2000; ++i) {  // a bound of 10 s: the state ends the wait
            // With no time to wait, this only asks whether a request is stalled at this moment;
            // false means that the handler has let go.
            if (!site.waitStalled(1, 0ms)) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    EXPECT_TRUE(waitGone());
}

TEST_F(DevSiteTest, MisbehaviourIsSeenByTheClient) {
    struct Case {
        std::string name;
        Rule rule;
        std::optional<std::int64_t> from;
        bool ok;
        int status;
        std::string contentRange;
        std::string body;
    };
    const std::string html(devsite::kBrowserCheckPage);
    // `ok` tells whether the client got a complete answer, not a good one: error statuses, a wrong
    // range and extra bytes all count as complete. Only a cut body is an error. The cut counts
    // from the start of the range, so a resume at 400 with cut(100) delivers bytes 400 to 499. The
    // wrong range claims to start at 401 while the body starts at 400.
    const std::vector<Case> cases = {
        {"cut", Rule::cut(100), std::nullopt, false, 200, "", body.substr(0, 100)},
        {"cut resumed", Rule::cut(100), 400, false, 206, "bytes 400-999/1000", body.substr(400, 100)},
        {"ignore range", Rule::ignoreRange(), 400, true, 200, "", body},
        {"wrong content range", Rule::wrongContentRange(), 400, true, 206, "bytes 401-999/1000",
         body.substr(400)},
        {"416", Rule::rangeNotSatisfiable(), 400, true, 416, "bytes */1000", ""},
        {"503", Rule::answer(503), std::nullopt, true, 503, "", "error 503\n"},
        {"404", Rule::answer(404), std::nullopt, true, 404, "", "error 404\n"},
        {"extra bytes", Rule::extraBytes(7), std::nullopt, true, 200, "", body + std::string(7, 'Z')},
        {"html", Rule::htmlPage(), std::nullopt, true, 200, "", html},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site.rule("/files/game.bin", c.rule);
        auto f = fetch(client, site.url("/files/game.bin"), c.from);
        EXPECT_EQ(static_cast<bool>(f.head), c.ok) << (f.head ? "" : f.head.error().text());
        if (!c.ok) {
            EXPECT_EQ(f.head.error().text(), "соединение разорвано") << f.head.error().text();
        }
        // `seen` and `body` are filled by the callbacks while the answer arrives, so they can be
        // checked even when the request ended in an error.
        EXPECT_EQ(f.seen.status, c.status);
        EXPECT_EQ(f.seen.header("content-range"), c.contentRange);
        EXPECT_TRUE(f.body == c.body) << f.body.size();
    }
    // The rule of the last case, the HTML page, is still in force here; a case added after it
    // would change what this request gets.
    EXPECT_TRUE(
        fetch(client, site.url("/files/game.bin")).seen.header("content-type").starts_with("text/html"));
}

TEST_F(DevSiteTest, ARuleForTheFirstRequestsOnlyThenServesNormally) {
    // The rule is used up after two requests, so the third gets the whole file. All three are
    // counted, whether a rule answered them or not.
    site.rule("/files/game.bin", Rule::cut(10).only(2));
    EXPECT_FALSE(fetch(client, site.url("/files/game.bin")).head);
    EXPECT_FALSE(fetch(client, site.url("/files/game.bin")).head);
    auto f = fetch(client, site.url("/files/game.bin"));
    ASSERT_TRUE(f.head) << f.head.error().text();
    EXPECT_TRUE(f.body == body);
    EXPECT_EQ(site.requestCount("/files/game.bin"), 3u);

    site.clearRules();
    site.rule("/files/game.bin", Rule::answer(500));
    EXPECT_EQ(fetch(client, site.url("/files/game.bin")).seen.status, 500);
    // Removes the rule for this one path, where clearRules above drops them all; either way the
    // file is served normally again.
    site.site().clearRule("/files/game.bin");
    EXPECT_EQ(fetch(client, site.url("/files/game.bin")).seen.status, 200);
}

TEST_F(DevSiteTest, StatusAndRedirectRulesApplyWithoutAFile) {
    // No file of this name was written, so the answer comes from the rule alone.
    site.rule("/nothing.json", Rule::answer(502));
    EXPECT_EQ(fetch(client, site.url("/nothing.json")).seen.status, 502);
    site.rule("/old", Rule::redirect("/files/game.bin", 301));
    // The raw connection shows the redirect itself. The client below follows it and ends up with
    // the file's body.
    RawResponse r = rawGet(site.site().port(), "/old");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.header("location"), "/files/game.bin");
    auto followed = fetch(client, site.url("/old"));
    EXPECT_TRUE(followed.body == body);
}

TEST_F(DevSiteTest, AbsoluteFormRequestsAreServedByTheirPath) {
    RawConnection c(site.site().port());
    // This form, with a full address in the request line, is what clients send to a proxy. The
    // host is not the site's own and plays no part: the log keeps the full target, but the file is
    // found by the path alone.
    c.send("GET http://example.invalid/files/game.bin HTTP/1.1\r\nHost: example.invalid\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == body);
    auto log = site.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "http://example.invalid/files/game.bin");
    EXPECT_EQ(log[0].path, "/files/game.bin");
}

TEST_F(DevSiteTest, OnlyGetAndHeadAreServed) {
    RawConnection c(site.site().port());
    c.send("DELETE /files/game.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.status, 405);
    // The status alone would not prove that the request had no effect, so the file is looked for
    // as well.
    EXPECT_TRUE(std::filesystem::exists(site.root() / "files/game.bin"));
}

TEST(DevSiteRules, ParseFromJson) {
    auto rules = devsite::parseRules(R"({
        "/a": {"kind": "cut", "bytes": 100, "times": 1},
        "/b": {"kind": "status", "status": 503},
        "/c": {"kind": "redirect", "location": "/a"},
        "/d": {"kind": "html"},
        "/e": {"kind": "stall", "bytes": 5}
    })");
    ASSERT_TRUE(rules) << rules.error().text();
    EXPECT_EQ(rules->at("/a").behaviour, devsite::Behaviour::Cut);
    EXPECT_EQ(rules->at("/a").bytes, 100);
    EXPECT_EQ(rules->at("/a").times, 1);
    EXPECT_EQ(rules->at("/b").status, 503);
    EXPECT_EQ(rules->at("/c").location, "/a");
    EXPECT_EQ(rules->at("/d").behaviour, devsite::Behaviour::HtmlPage);
    EXPECT_EQ(rules->at("/e").behaviour, devsite::Behaviour::Stall);

    // In turn: an unknown kind, a status rule without its status, a redirect without its location,
    // a byte count that is text, a list where an object is needed, and text that is not JSON. One
    // bad rule fails the whole parse.
    for (std::string bad :
         {R"({"/a": {"kind": "explode"}})", R"({"/a": {"kind": "status"}})",
          R"({"/a": {"kind": "redirect"}})", R"({"/a": {"kind": "cut", "bytes": "x"}})", "[1]", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(devsite::parseRules(bad));
    }
}

TEST(DevSite, AMissingRootFailsToStart) {
    testing::TempDir dir;
    // The folder was never made. Building the object does not report that; start does.
    devsite::DevSite site(dir / "nope");
    EXPECT_FALSE(site.start());
}

}  // namespace
}  // namespace zarvek
