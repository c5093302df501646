#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "base/http.h"
#include "net/loopback_server.h"
#include "resetting_peer.h"
#include "support/http_fetch.h"
#include "support/raw_http.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using devsite::Rule;
using testing::getAll;
using testing::patternBytes;
using testing::RawServer;
using testing::ScopedEnv;
using testing::TestSite;

HttpRequest requestFor(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

// Besides the answer, this counts the handler calls, so a test can tell "no head was delivered"
// from "the exchange failed later". The head starts as a failure until stream() has returned.
struct Streamed {
    Result<HttpResponseHead> head = fail("not run");
    std::string body;
    int headCalls = 0;
    int blocks = 0;
};

Streamed streamAll(HttpClient& client, const HttpRequest& request) {
    Streamed s;
    s.head = client.stream(
        request,
        [&](const HttpResponseHead&) -> Status {
            ++s.headCalls;
            return {};
        },
        [&](std::string_view block) -> Status {
            ++s.blocks;
            s.body.append(block);
            return {};
        });
    return s;
}

Duration since(SteadyTime start) {
    return std::chrono::steady_clock::now() - start;
}

TEST(HttpClient, GetReturnsTheBodyOfA200Answer) {
    TestSite site;
    site.write("config.json", R"({"project":"x"})");
    HttpClient client;
    auto f = getAll(client, requestFor(site.url("/config.json")), 1024);
    EXPECT_EQ(f.status, 200);
    EXPECT_FALSE(f.error.has_value());
    EXPECT_EQ(f.body, R"({"project":"x"})");
}

TEST(HttpClient, GetTurnsEveryOtherStatusIntoAnErrorWithoutTheBody) {
    struct Case {
        std::string path;
        // Without a rule the site serves from its files; the one case that has none gets its 404
        // from a missing file.
        std::optional<Rule> rule;
        int status;
    };
    // 206 is in the list because no range was asked for: get accepts 200 only, not every 2xx
    // status.
    const std::vector<Case> cases = {
        {"/missing.json", std::nullopt, 404},   {"/boom.json", Rule::answer(500), 500},
        {"/busy.json", Rule::answer(503), 503}, {"/moved.json", Rule::answer(206), 206},
        {"/gone.json", Rule::answer(410), 410},
    };
    TestSite site;
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        site.write(c.path.substr(1), "content that must not be returned");
        // The write above also created this file, so it has to be taken away again to get the 404.
        if (c.path == "/missing.json") {
            std::filesystem::remove(site.root() / "missing.json");
        }
        if (c.rule) {
            site.rule(c.path, *c.rule);
        }
        auto f = getAll(client, requestFor(site.url(c.path)), 1024);
        EXPECT_EQ(f.status, c.status);
        ASSERT_TRUE(f.error.has_value());
        EXPECT_EQ(f.error->text(), fmt::format("сайт ответил кодом {}", c.status));
        // The sites with a file do have content to send, so an empty body shows that it was
        // withheld.
        EXPECT_EQ(f.body, "");
    }
}

TEST(HttpClient, GetAcceptsExactlyTheLimitAndRefusesOneByteMore) {
    TestSite site;
    const std::string body = patternBytes(5000);
    site.write("doc.bin", body);
    HttpClient client;

    // The limit is inclusive: a body of 5000 bytes passes with limit 5000 and fails with 4999.
    auto exact = getAll(client, requestFor(site.url("/doc.bin")), body.size());
    EXPECT_EQ(exact.status, 200);
    EXPECT_FALSE(exact.error.has_value());
    EXPECT_EQ(exact.body, body);

    auto over = getAll(client, requestFor(site.url("/doc.bin")), body.size() - 1);
    // The status stays 200 although the call failed, so a caller has to look at the error and not
    // at the status alone.
    EXPECT_EQ(over.status, 200);
    ASSERT_TRUE(over.error.has_value());
    EXPECT_EQ(over.error->text(), "файл слишком большой");

    // Zero means that no bytes are allowed; it does not switch the limit off.
    auto empty = getAll(client, requestFor(site.url("/doc.bin")), 0);
    ASSERT_TRUE(empty.error.has_value());
    EXPECT_EQ(empty.error->text(), "файл слишком большой");
}

TEST(HttpClient, GetOfAnEmptyFileWithLimitZeroSucceeds) {
    TestSite site;
    site.write("empty.json", "");
    HttpClient client;
    // Zero bytes do not exceed a limit of zero, so the same limit that refused the file in the
    // test above passes here.
    auto f = getAll(client, requestFor(site.url("/empty.json")), 0);
    EXPECT_EQ(f.status, 200);
    EXPECT_FALSE(f.error.has_value());
    EXPECT_EQ(f.body, "");
}

TEST(HttpClient, GetOfABodyCutShortReports200AndTheTransportError) {
    TestSite site;
    site.write("doc.json", patternBytes(4000));
    // The connection ends after 1000 of the 4000 announced bytes. The head had already arrived,
    // which is why the status is known despite the error.
    site.rule("/doc.json", Rule::cut(1000));
    HttpClient client;
    auto f = getAll(client, requestFor(site.url("/doc.json")), 1 << 20);
    EXPECT_EQ(f.status, 200);
    ASSERT_TRUE(f.error.has_value());
    EXPECT_EQ(f.error->text(), "соединение разорвано");
}

TEST(HttpClient, StreamDeliversTheHeadOnceAndEveryBlockInOrder) {
    TestSite site;
    // 3 MiB plus 17 bytes is far more than one block and does not end on a round boundary, so a
    // lost or reordered piece would show.
    const std::string body = patternBytes(3 * 1024 * 1024 + 17);
    site.write("files/big.bin", body);
    HttpClient client;
    HttpResponseHead seen;
    int headCalls = 0;
    std::string got;
    auto head = client.stream(
        requestFor(site.url("/files/big.bin")),
        [&](const HttpResponseHead& h) -> Status {
            ++headCalls;
            seen = h;
            EXPECT_TRUE(got.empty()) << "the head comes before the body";
            return {};
        },
        [&](std::string_view block) -> Status {
            got.append(block);
            return {};
        });
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_EQ(headCalls, 1);
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.contentLength, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(seen.header("content-type"), "application/octet-stream");
    EXPECT_EQ(head->status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(got == body);
}

TEST(HttpClient, RequestHeadersAreSentAsGiven) {
    TestSite site;
    site.write("a.bin", "abc");
    HttpClient client;
    HttpRequest r = requestFor(site.url("/a.bin"));
    // libcurl drops a field given as a name and colon with nothing after it, so sending an empty
    // value needs separate handling in the client.
    r.headers = {{"User-Agent", "ZarvekLauncher"}, {"Cache-Control", "no-cache"}, {"X-Empty", ""}};
    auto s = streamAll(client, r);
    ASSERT_TRUE(s.head) << s.head.error().text();
    auto log = site.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("user-agent"), "ZarvekLauncher");
    EXPECT_EQ(log[0].header("cache-control"), "no-cache");
    EXPECT_TRUE(log[0].header("accept-encoding").empty()) << "no content coding is asked for";
    bool emptySent = false;
    // header() gives an empty text for a missing field as well, so only a walk over the raw list
    // can prove that the empty field was sent.
    for (const auto& [name, value] : log[0].headers) {
        emptySent = emptySent || (name == "X-Empty" && value.empty());
    }
    EXPECT_TRUE(emptySent);
}

TEST(HttpClient, HeaderTextWithLineBreaksIsRefusedBeforeSending) {
    TestSite site;
    site.write("a.bin", "abc");
    HttpClient client;
    HttpRequest r = requestFor(site.url("/a.bin"));
    // Sent as it stands, the line break would end this field and start a second one called
    // Injected.
    r.headers = {{"X-Test", "a\r\nInjected: yes"}};
    auto s = streamAll(client, r);
    ASSERT_FALSE(s.head);
    EXPECT_EQ(site.requestCount("/a.bin"), 0u);
}

TEST(HttpClient, RangeRequestGets206WithTheRestOfTheFile) {
    TestSite site;
    const std::string body = patternBytes(1000);
    site.write("part.bin", body);
    HttpClient client;
    HttpRequest r = requestFor(site.url("/part.bin"));
    // Counted from zero and open-ended: 400 becomes `bytes=400-`, and of 1000 bytes the 600 at
    // positions 400 to 999 come back.
    r.rangeFrom = 400;
    HttpResponseHead head;
    std::string body206;
    auto result = client.stream(
        r,
        [&](const HttpResponseHead& h) -> Status {
            head = h;
            return {};
        },
        [&](std::string_view b) -> Status {
            body206.append(b);
            return {};
        });
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("content-range"), "bytes 400-999/1000");
    EXPECT_EQ(head.contentLength, 600);
    EXPECT_TRUE(body206 == body.substr(400));
    EXPECT_EQ(site.requests().back().header("range"), "bytes=400-");
}

TEST(HttpClient, AServerThatIgnoresTheRangeAnswers200WithTheWholeFile) {
    TestSite site;
    const std::string body = patternBytes(1000);
    site.write("part.bin", body);
    site.rule("/part.bin", Rule::ignoreRange());
    HttpClient client;
    HttpRequest r = requestFor(site.url("/part.bin"));
    r.rangeFrom = 400;
    auto s = streamAll(client, r);
    ASSERT_TRUE(s.head) << s.head.error().text();
    // The client passes this on as a success. A caller resuming a download must check for 206
    // before appending, because here the body starts again at byte 0.
    EXPECT_EQ(s.head->status, 200);
    EXPECT_TRUE(s.head->header("content-range").empty());
    EXPECT_TRUE(s.body == body);
}

TEST(HttpClient, AHeadHandlerErrorStopsTheExchangeBeforeTheBody) {
    TestSite site;
    site.write("big.bin", patternBytes(4 * 1024 * 1024));
    HttpClient client;
    int blocks = 0;
    auto head = client.stream(
        requestFor(site.url("/big.bin")),
        [](const HttpResponseHead&) -> Status { return fail("файла нет на сервере (ответ 200)"); },
        [&](std::string_view) -> Status {
            ++blocks;
            return {};
        });
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().text(), "файла нет на сервере (ответ 200)");
    EXPECT_EQ(blocks, 0);
}

TEST(HttpClient, ABodyHandlerErrorIsReturnedInsteadOfCurlsWriteError) {
    TestSite site;
    site.write("big.bin", patternBytes(2 * 1024 * 1024));
    HttpClient client;
    int blocks = 0;
    auto head = client.stream(
        requestFor(site.url("/big.bin")), [](const HttpResponseHead&) -> Status { return {}; },
        [&](std::string_view) -> Status {
            ++blocks;
            // When a write callback refuses data, libcurl reports a write error of its own; the
            // client has to return this one instead, with its Fatal kind intact.
            return fail(fatalError(Error("не удалось записать файл")));
        });
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().text(), "не удалось записать файл");
    EXPECT_TRUE(head.error().hasKind(ErrorKind::Fatal));
    // After the first refusal the handler is not called again, although most of the 2 MiB is still
    // to come.
    EXPECT_EQ(blocks, 1);
}

TEST(HttpClient, AnAlreadyCancelledTokenSendsNothing) {
    TestSite site;
    site.write("a.bin", "abc");
    HttpClient client;
    HttpRequest r = requestFor(site.url("/a.bin"));
    r.cancel = CancelToken::make();
    // Cancelled before stream() is called, so the token has to be checked before anything goes
    // out; the site's request count confirms it.
    r.cancel.cancel();
    auto s = streamAll(client, r);
    ASSERT_FALSE(s.head);
    EXPECT_TRUE(s.head.error().hasKind(ErrorKind::Cancelled));
    EXPECT_EQ(site.requestCount("/a.bin"), 0u);
}

TEST(HttpClient, TheTokensDeadlineBoundsTheWholeExchangeBodyIncluded) {
    TestSite site;
    site.write("slow.bin", patternBytes(100000));
    // The site sends 100 bytes and then holds the rest, and nothing in this test releases it, so
    // only the deadline can end the exchange.
    site.rule("/slow.bin", Rule::stall(100));
    HttpClient client;
    HttpRequest r = requestFor(site.url("/slow.bin"));
    r.cancel = CancelToken::make().withTimeout(300ms);
    SteadyTime start = std::chrono::steady_clock::now();
    auto s = streamAll(client, r);
    Duration took = since(start);
    ASSERT_FALSE(s.head);
    // An expired deadline has its own kind, separate from Cancelled, so callers can tell a time
    // limit from someone stopping the work.
    EXPECT_TRUE(s.head.error().hasKind(ErrorKind::Deadline)) << s.head.error().text();
    EXPECT_EQ(s.head.error().text(), "истекло время ожидания");
    // The lower bound shows that the deadline ended the exchange and not some earlier failure; the
    // 10 ms of slack allows for timer rounding.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 1500ms);
}

TEST(HttpClient, TheHeaderTimeoutEndsAnExchangeWhoseServerNeverAnswers) {
    TestSite site;
    site.write("doc.json", "{}");
    site.rule("/doc.json", Rule::noAnswer());
    HttpOptions options;
    options.headerTimeout = 200ms;
    HttpClient client(options);
    SteadyTime start = std::chrono::steady_clock::now();
    auto f = getAll(client, requestFor(site.url("/doc.json")), 1024);
    Duration took = since(start);
    // Status 0 stands for "no answer arrived", so it cannot be confused with a status sent by a
    // server.
    EXPECT_EQ(f.status, 0);
    ASSERT_TRUE(f.error.has_value());
    EXPECT_EQ(f.error->text(), "сервер не прислал ответ вовремя");
    // The client's own time limit must not look like a cancellation by the caller, who did not ask
    // to stop.
    EXPECT_FALSE(f.error->hasKind(ErrorKind::Cancelled));
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 1500ms);
}

TEST(HttpClient, TheTlsTimeoutEndsAHandshakeThatNeverCompletes) {
    // A peer whose kernel completes the connection but which never reads or says a word. (An HTTP server
    // would do only until the random bytes of a TLS greeting happen to hold a line end it can refuse.)
    testing::HeldPort silent;
    HttpOptions options;
    options.tlsTimeout = 200ms;
    HttpClient client(options);
    SteadyTime start = std::chrono::steady_clock::now();
    auto f = getAll(client, requestFor(fmt::format("https://127.0.0.1:{}/x", silent.port())), 1024);
    Duration took = since(start);
    ASSERT_TRUE(f.error.has_value());
    EXPECT_EQ(f.error->text(), "истекло время установки защищённого соединения с сервером");
    EXPECT_LT(took, 2s);
}

TEST(HttpClient, RedirectsAreFollowedToTheFinalAnswer) {
    TestSite site;
    site.write("final/doc.json", R"({"ok":true})");
    // The three hops use the three forms of Location: an absolute path, a full address, and a
    // relative path that resolves against /hop to /final/doc.json.
    site.rule("/start", Rule::redirect("/middle", 301));
    site.rule("/middle", Rule::redirect(site.url("/hop"), 302));
    site.rule("/hop", Rule::redirect("final/doc.json", 307));
    HttpClient client;
    std::vector<int> statuses;
    std::string body;
    auto head = client.stream(
        requestFor(site.url("/start")),
        [&](const HttpResponseHead& h) -> Status {
            statuses.push_back(h.status);
            return {};
        },
        [&](std::string_view b) -> Status {
            body.append(b);
            return {};
        });
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_EQ(statuses, std::vector<int>{200}) << "only the final answer reaches the head handler";
    EXPECT_EQ(head->header("content-type"), "application/json");
    EXPECT_EQ(body, R"({"ok":true})");
    EXPECT_EQ(site.requestCount("/final/doc.json"), 1u);
    // Reuse across the hops also requires that each redirect answer is read to its end before the
    // next request is sent.
    EXPECT_EQ(site.connections(), 1u) << "the hops to one host share the connection";
}

TEST(HttpClient, RedirectsToOtherSchemesAreRefused) {
    TestSite site;
    site.write("secret.txt", "x");
    HttpClient client;
    // Each address is refused for its scheme alone, and the refusal names it in full, so the
    // message shows where the server tried to send the client.
    for (std::string location : {"ftp://127.0.0.1/secret.txt", "file:///etc/passwd", "gopher://host/x"}) {
        SCOPED_TRACE(location);
        site.rule("/jump", Rule::redirect(location));
        auto s = streamAll(client, requestFor(site.url("/jump")));
        ASSERT_FALSE(s.head);
        EXPECT_EQ(s.head.error().text(),
                  "сервер переадресовал на неподдерживаемый адрес \"" + location + "\"");
        // The redirect answer itself is not shown to the head handler, even when it cannot be
        // followed.
        EXPECT_EQ(s.headCalls, 0);
    }
}

TEST(HttpClient, AnEndlessRedirectChainStopsAfterTenRedirects) {
    TestSite site;
    site.rule("/loop", Rule::redirect("/loop"));
    HttpClient client;
    auto s = streamAll(client, requestFor(site.url("/loop")));
    ASSERT_FALSE(s.head);
    EXPECT_EQ(s.head.error().text(), "слишком много переадресаций");
    // One original request plus ten followed redirects makes 11; the redirect in the eleventh
    // answer is not followed.
    EXPECT_EQ(site.requestCount("/loop"), 11u);
}

TEST(HttpClient, AddressesOtherThanHttpAreRefused) {
    HttpClient client;
    // Two well-formed addresses with other schemes and one text that is no address at all; none of
    // them gets as far as an answer.
    for (std::string url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not an address"}) {
        SCOPED_TRACE(url);
        auto f = getAll(client, requestFor(url), 10);
        EXPECT_EQ(f.status, 0);
        ASSERT_TRUE(f.error.has_value());
    }
}

// Works byte by byte even on Russian text: in UTF-8 every byte of a Cyrillic letter is 0x80 or
// above, so none can be mistaken for a Latin letter.
bool hasLatinLetters(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The player reads a short Russian cause; libcurl's English account of the failure goes to the log only.
TEST(HttpClient, TransportFailuresGiveShortRussianCausesAndKeepLibcurlsTextForTheLog) {
    std::uint16_t closedPort = 0;
    {
        LoopbackServer closed([](const LoopbackRequest&, LoopbackResponse&) {});
        ASSERT_TRUE(closed.start());
        closedPort = closed.port();
    }
    LoopbackServer dropping([](const LoopbackRequest&, LoopbackResponse& r) { r.abort(); });
    ASSERT_TRUE(dropping.start());
    // A plain HTTP server answers the TLS greeting, which never ends a request head, as soon as its
    // (short) request time has passed.
    LoopbackServerOptions plainOptions;
    plainOptions.requestTimeout = std::chrono::milliseconds(20);
    LoopbackServer plain([](const LoopbackRequest&, LoopbackResponse& r) { (void)r.send(200, {}, "plain"); },
                         plainOptions);
    ASSERT_TRUE(plain.start());
    TestSite site;
    site.write("doc.json", patternBytes(4000));
    site.rule("/doc.json", Rule::cut(1000));
    testing::ResettingPeer resetter;
    struct Case {
        std::string name;
        std::string url;
        std::string cause;
        int status;
    };
    const std::vector<Case> cases = {
        {"refused port", fmt::format("http://127.0.0.1:{}/x", closedPort), "нет соединения с сервером", 0},
        {"dropped without an answer", dropping.url() + "x", "соединение разорвано", 0},
        {"reset by the server", fmt::format("http://127.0.0.1:{}/x", resetter.port()), "соединение разорвано",
         0},
        {"body cut short", site.url("/doc.json"), "соединение разорвано", 200},
        {"TLS to a plain server", fmt::format("https://127.0.0.1:{}/x", plain.port()),
         "ошибка защищённого соединения", 0},
    };
    HttpClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = client.get(requestFor(c.url), 1 << 20);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.cause);
        EXPECT_FALSE(hasLatinLetters(got.error().text()));
        EXPECT_EQ(got.error().httpStatus(), c.status);
        EXPECT_TRUE(hasLatinLetters(got.error().detail())) << got.error().detail();
        EXPECT_EQ(got.error().logText(), c.cause + " (" + got.error().detail() + ")");
    }
    auto refused = client.get(requestFor(cases[0].url), 10);
    EXPECT_NE(refused.error().logText().find(std::to_string(closedPort)), std::string::npos)
        << refused.error().logText();
}

TEST(HttpClient, TransportCausesCoverTheFailuresThatCannotBeStagedOnLoopback) {
    // Name resolution and connect time-outs need peers beyond this machine; the mapping is checked here.
    EXPECT_EQ(transportCause(6), "адрес сервера не найден");         // could not resolve host
    EXPECT_EQ(transportCause(5), "адрес сервера не найден");         // could not resolve proxy
    EXPECT_EQ(transportCause(28), "сервер не ответил вовремя");      // operation timed out
    EXPECT_EQ(transportCause(60), "ошибка защищённого соединения");  // peer failed verification
    EXPECT_EQ(transportCause(56), "соединение разорвано");           // receive error
    // A number that is not a known libcurl code falls back to a general network error instead of
    // an empty text.
    EXPECT_EQ(transportCause(9999), "ошибка сети");
}

TEST(HttpClient, SequentialRequestsReuseOneConnection) {
    TestSite site;
    site.write("a.json", "1");
    site.write("b.json", "22");
    HttpClient client;
    // Two paths taken in turn show that the connection is kept for the host and not for a single
    // address.
    for (const char* path : {"/a.json", "/b.json", "/a.json", "/b.json"}) {
        auto f = getAll(client, requestFor(site.url(path)), 100);
        ASSERT_FALSE(f.error.has_value()) << f.error->text();
    }
    EXPECT_EQ(site.connections(), 1u);
    auto log = site.requests();
    ASSERT_EQ(log.size(), 4u);
    for (const auto& r : log) {
        // The peer is the client's end of the connection; the same value in all four entries means
        // that they came over the same socket.
        EXPECT_EQ(r.peer, log[0].peer);
    }
}

TEST(HttpClient, AnExchangeStoppedByItsHandlerLeavesTheClientReadyForTheNext) {
    TestSite site;
    site.write("a.json", "1");
    site.write("big.bin", patternBytes(1 << 20));
    HttpClient client;
    // The 404 is also stopped by the handler, so it uses up connection 1, the oversized file
    // connection 2, and the last request opens the third.
    EXPECT_EQ(getAll(client, requestFor(site.url("/missing")), 100).status, 404);
    EXPECT_EQ(getAll(client, requestFor(site.url("/big.bin")), 100).error->text(), "файл слишком большой");
    auto f = getAll(client, requestFor(site.url("/a.json")), 100);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "1");
    // An answer abandoned half-read cannot carry another request; its connection is not reused.
    EXPECT_EQ(site.connections(), 3u);
}

TEST(HttpClient, IdleConnectionsAreClosedAfterTheIdleTimeout) {
    TestSite site;
    site.write("a.json", "1");
    HttpOptions options;
    options.idleTimeout = 100ms;
    HttpClient client(options);
    ASSERT_FALSE(getAll(client, requestFor(site.url("/a.json")), 100).error);
    // Three times the idle limit, so the first connection has expired by the second request and a
    // new one must be opened.
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(getAll(client, requestFor(site.url("/a.json")), 100).error);
    EXPECT_EQ(site.connections(), 2u);
}

TEST(HttpClient, NoIdleConnectionIsKeptWhenThePerHostLimitIsZero) {
    TestSite site;
    site.write("a.json", "1");
    HttpOptions options;
    // Zero means that nothing is kept for reuse; it is not a sign for "no limit". Three requests
    // therefore open three connections.
    options.maxIdlePerHost = 0;
    HttpClient client(options);
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(getAll(client, requestFor(site.url("/a.json")), 100).error);
    }
    EXPECT_EQ(site.connections(), 3u);
}

TEST(HttpClient, HttpProxyFromTheEnvironmentCarriesPlainHttpRequests) {
    TestSite proxy;
    proxy.write("hello.txt", "through the proxy");
    // libcurl itself reads only the lower-case name for plain HTTP, so the upper-case row holds
    // only if the client looks up the variable on its own.
    for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
        SCOPED_TRACE(variable);
        ScopedEnv upper("HTTP_PROXY", std::nullopt);
        ScopedEnv lower("http_proxy", std::nullopt);
        // Nothing is expected to listen on port 1, so a plain request sent by mistake to the HTTPS
        // proxy would fail.
        ScopedEnv https("HTTPS_PROXY", "http://127.0.0.1:1");
        ScopedEnv none("NO_PROXY", std::nullopt);
        ScopedEnv noneLower("no_proxy", std::nullopt);
        // Set after both names were cleared, so it is the only HTTP proxy in force; the client is
        // built after that, with the environment complete.
        ScopedEnv chosen(variable, proxy.url("/"));
        HttpClient client;
        // Names under .invalid are reserved and do not resolve, so a successful answer can only
        // have come through the proxy.
        auto f = getAll(client, requestFor("http://zarvek-origin.invalid/hello.txt"), 100);
        ASSERT_FALSE(f.error.has_value()) << f.error->text();
        EXPECT_EQ(f.body, "through the proxy");
        auto log = proxy.requests();
        ASSERT_FALSE(log.empty());
        // A request to a proxy carries the full address as its target and still names the origin
        // in Host.
        EXPECT_EQ(log.back().target, "http://zarvek-origin.invalid/hello.txt");
        EXPECT_EQ(log.back().header("host"), "zarvek-origin.invalid");
    }
}

TEST(HttpClient, NoProxyAndLoopbackAddressesBypassTheProxy) {
    TestSite proxy;
    TestSite origin;
    origin.write("direct.txt", "direct");
    // Each name is cleared in the other case before it is set: Windows has one variable for both cases.
    ScopedEnv lower("http_proxy", std::nullopt);
    ScopedEnv upper("HTTP_PROXY", proxy.url("/"));
    ScopedEnv noneLower("no_proxy", std::nullopt);
    ScopedEnv none("NO_PROXY", "zarvek-origin.invalid,.example.invalid");
    HttpClient client;

    // Loopback is reached directly even though no NO_PROXY entry names it.
    auto direct = getAll(client, requestFor(origin.url("/direct.txt")), 100);
    ASSERT_FALSE(direct.error.has_value()) << direct.error->text();
    EXPECT_EQ(direct.body, "direct");

    for (const char* url : {"http://zarvek-origin.invalid/x", "http://files.example.invalid/x"}) {
        SCOPED_TRACE(url);
        HttpRequest r = requestFor(url);
        r.cancel = CancelToken::make().withTimeout(3s);
        auto f = getAll(client, r, 100);
        EXPECT_TRUE(f.error.has_value());
    }
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpClient, InterimAnswersTrailersAndRepeatedFieldsDoNotConfuseTheHead) {
    RawServer server([](RawServer::Peer& peer) {
        // An empty head means that the client went away without sending a request, so there is
        // nothing to answer.
        if (peer.readHead().empty()) {
            return;
        }
        // Two interim answers come before the real one, whose body is split into chunks of 5 and 6
        // bytes and followed by a trailer. One send delivers it all, so the parser must find each
        // boundary by itself.
        peer.send(
            "HTTP/1.1 100 Continue\r\n\r\n"
            "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
            "HTTP/1.1 200 OK\r\nX-Repeated: first\r\nX-REPEATED: last\r\nX-Folded: one\r\n two\r\n"
            "Transfer-Encoding: chunked\r\nTrailer: X-Trailer\r\n\r\n"
            "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: late\r\n\r\n");
    });
    HttpClient client;
    int heads = 0;
    HttpResponseHead seen;
    std::string body;
    auto head = client.stream(
        requestFor(fmt::format("http://127.0.0.1:{}/x", server.port())),
        [&](const HttpResponseHead& h) -> Status {
            ++heads;
            seen = h;
            return {};
        },
        [&](std::string_view b) -> Status {
            body.append(b);
            return {};
        });
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(seen.status, 200);
    // Field names are matched without regard to case, and when a field is repeated the last value
    // wins.
    EXPECT_EQ(seen.header("x-repeated"), "last");
    // The old folded form, a value continued on an indented line, is joined with a single space.
    EXPECT_EQ(seen.header("x-folded"), "one two");
    EXPECT_EQ(seen.header("link"), "") << "fields of an interim answer";
    EXPECT_EQ(seen.header("x-trailer"), "") << "trailers come after the head";
    // A chunked answer does not announce its size, so the length must be absent and not zero.
    EXPECT_FALSE(seen.contentLength.has_value());
    EXPECT_EQ(body, "hello world");
}

TEST(HttpClient, ABodyEndedByTheConnectionHasNoLengthAndArrivesWhole) {
    RawServer server([](RawServer::Peer& peer) {
        if (!peer.readHead().empty()) {
            // Neither a length nor chunks are given, so closing the connection is what marks the
            // end. The client must not report that as a broken connection.
            peer.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it");
        }
    });
    HttpClient client;
    auto f = getAll(client, requestFor(fmt::format("http://127.0.0.1:{}/x", server.port())), 100);
    EXPECT_EQ(f.status, 200);
    EXPECT_FALSE(f.error.has_value());
    EXPECT_EQ(f.body, "all of it");
}

TEST(HttpClient, TheBodyOfARedirectIsNotPartOfTheAnswer) {
    RawServer server([](RawServer::Peer& peer) {
        // Serves several requests on one connection, since the client may send the redirected
        // request over the one it already has.
        for (;;) {
            std::string head = peer.readHead();
            if (head.empty()) {
                return;
            }
            // The trailing space makes the match cover the whole path, so a longer path starting
            // with /old would not match.
            if (head.starts_with("GET /old ")) {
                // The 11 bytes of "moved here!" must be read past but not delivered, or the body
                // below would begin with them.
                peer.send("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 11\r\n\r\nmoved here!");
            } else {
                peer.send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
            }
        }
    });
    HttpClient client;
    auto f = getAll(client, requestFor(fmt::format("http://127.0.0.1:{}/old", server.port())), 100);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "new");
}

TEST(HttpClient, AThreeHundredAnswerWithoutLocationIsTheFinalAnswer) {
    RawServer server([](RawServer::Peer& peer) {
        if (!peer.readHead().empty()) {
            // Without a Location there is nowhere to go, so this is treated like any other status
            // that is not 200.
            peer.send("HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nno");
        }
    });
    HttpClient client;
    auto f = getAll(client, requestFor(fmt::format("http://127.0.0.1:{}/x", server.port())), 100);
    EXPECT_EQ(f.status, 302);
    ASSERT_TRUE(f.error.has_value());
    EXPECT_EQ(f.error->text(), "сайт ответил кодом 302");
}

TEST(HttpClient, HttpsAddressesUseHttpsProxyAndEachRedirectHopPicksItsOwnProxy) {
    TestSite plainProxy;
    TestSite secureProxy;
    plainProxy.rule("/start", Rule::redirect("https://secure.zarvek.invalid/file"));
    // Each name is cleared in the other case before it is set: Windows has one variable for both cases.
    ScopedEnv lower("http_proxy", std::nullopt);
    ScopedEnv upper("HTTP_PROXY", plainProxy.url("/"));
    ScopedEnv https("HTTPS_PROXY", std::nullopt);
    ScopedEnv httpsLower("https_proxy", secureProxy.url("/"));
    ScopedEnv none("NO_PROXY", std::nullopt);
    ScopedEnv noneLower("no_proxy", std::nullopt);
    HttpClient client;

    auto f = getAll(client, requestFor("http://plain.zarvek.invalid/start"), 100);
    ASSERT_TRUE(f.error.has_value());
    auto plain = plainProxy.requests();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].target, "http://plain.zarvek.invalid/start");
    // The https hop goes through the https proxy as a tunnel, which this test peer refuses.
    auto secure = secureProxy.requests();
    ASSERT_EQ(secure.size(), 1u);
    EXPECT_EQ(secure[0].method, "CONNECT");
    EXPECT_EQ(secure[0].target, "secure.zarvek.invalid:443");
}

}  // namespace
}  // namespace zarvek
