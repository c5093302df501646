#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "net/loopback_server.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "test_users.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawResponse;

// A server whose handler the test sets; the last request is kept for inspection.
class Harness {
  public:
    // Options given are used as they are; without, those of the tests of everything but the same-user check.
    explicit Harness(LoopbackServer::Handler handler,
                     LoopbackServerOptions options = testing::servedOptions())
        : server_(
              [this, h = std::move(handler)](const LoopbackRequest& q, LoopbackResponse& r) {
                  {
                      std::lock_guard lock(mu_);
                      last_ = q;
                  }
                  h(q, r);
              },
              options) {
        auto r = server_.start();
        if (!r) {
            throw std::runtime_error(r.error().text());
        }
    }
    std::uint16_t port() const { return server_.port(); }
    LoopbackServer& server() { return server_; }
    LoopbackRequest last() {
        std::lock_guard lock(mu_);
        return last_;
    }

  private:
    // Declared before server_, so the mutex and last_ exist before a handler can run and are
    // destroyed after the server.
    std::mutex mu_;
    LoopbackRequest last_;
    LoopbackServer server_;
};

void answerOk(const LoopbackRequest&, LoopbackResponse& r) {
    (void)r.send(200, {{"Content-Type", "text/plain"}}, "ok");
}

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
    // plus tells whether '+' becomes a blank, as in a query, or stays as it is, as in a path; an
    // empty out means the input is refused as a whole.
    struct Case {
        std::string_view in;
        bool plus;
        std::optional<std::string> out;
    };
    // Each Cyrillic letter is two escaped bytes in UTF-8, so decoding works byte by byte. Hex
    // digits count in either case, and an escape cut off by the end of the input is refused like
    // one with wrong digits.
    const std::vector<Case> cases = {
        {"/a%20b", false, "/a b"},       {"%D0%B8%D0%B3%D1%80%D0%B0", false, "игра"},
        {"a+b", false, "a+b"},           {"a+b", true, "a b"},
        {"%2e%2E", false, ".."},         {"%", false, std::nullopt},
        {"%4", false, std::nullopt},     {"%zz", false, std::nullopt},
        {"ends%2", false, std::nullopt}, {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(percentDecode(c.in, c.plus), c.out);
    }
}

TEST(ParseQuery, DecodesPairsAndKeepsTheFirstValueOfARepeatedName) {
    // The pair with the broken escape is dropped alone and the rest survives. The empty piece
    // between the two '&' must be skipped: stored under the empty name, it would come first and
    // hide the value of "=empty".
    auto q = parseQuery("a=play&nick=%D0%98%D0%B2%D0%B0%D0%BD+1&a=second&flag&bad=%zz&&=empty");
    EXPECT_EQ(q.at("a"), "play");
    EXPECT_EQ(q.at("nick"), "Иван 1");
    EXPECT_EQ(q.at("flag"), "");
    EXPECT_EQ(q.count("bad"), 0u);
    EXPECT_EQ(q.at(""), "empty");
}

TEST(LoopbackServer, BindsAFreePortOnLoopbackAndReportsIt) {
    Harness h(answerOk);
    // Clients in these tests connect through port(), so it has to give the port actually bound.
    EXPECT_NE(h.port(), 0);
    EXPECT_EQ(h.server().url(), "http://127.0.0.1:" + std::to_string(h.port()) + "/");
}

TEST(LoopbackServer, ABusyPortIsAnError) {
    Harness first(answerOk);
    LoopbackServerOptions options = testing::servedOptions();
    options.port = first.port();
    LoopbackServer second(answerOk, options);
    auto r = second.start();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("не удалось открыть порт ")) << r.error().text();
}

TEST(LoopbackServer, GivesTheHandlerMethodTargetPathQueryAndHeaders) {
    Harness h(answerOk);
    RawConnection c(h.port());
    // The path is handed over undecoded, with %20 intact, while query values are decoded, so %2F
    // arrives as a slash. A repeated field gives its first value, and field names match in any
    // case.
    c.send(
        "GET /api/do%20it?a=play&x=%2F HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zarvek: guard\r\n"
        "x-zarvek: second\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    LoopbackRequest q = h.last();
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.target, "/api/do%20it?a=play&x=%2F");
    EXPECT_EQ(q.path, "/api/do%20it");
    EXPECT_EQ(q.rawQuery, "a=play&x=%2F");
    EXPECT_EQ(q.query.at("a"), "play");
    EXPECT_EQ(q.query.at("x"), "/");
    EXPECT_EQ(q.version, "HTTP/1.1");
    EXPECT_EQ(q.header("X-ZARVEK"), "guard");
    EXPECT_EQ(q.header("host"), "127.0.0.1");
    EXPECT_FALSE(q.header("missing").has_value());
    // The client's port is picked by the system, so only the address in front of it can be
    // compared.
    EXPECT_TRUE(q.peer.starts_with("127.0.0.1:"));
}

TEST(LoopbackServer, KeepsTheConnectionForSeveralRequestsIncludingPipelinedOnes) {
    Harness h(answerOk);
    RawConnection c(h.port());
    c.send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.read().status, 200);
    // Both requests arrive in one send, so the bytes after the first head must be kept for the
    // next read and not thrown away with it.
    c.send("GET /2 HTTP/1.1\r\nHost: x\r\n\r\nGET /3 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.read().body, "ok");
    EXPECT_EQ(c.read().body, "ok");
    // Safe to compare only after both answers have been read; before that, the last request could
    // still be /2.
    EXPECT_EQ(h.last().path, "/3");
    EXPECT_EQ(h.server().acceptedConnections(), 1u);
}

TEST(LoopbackServer, ClosesAfterConnectionCloseAndAfterHttp10) {
    // The first request has "close" as the second item of a list, so the whole field value must be
    // searched. The second has no Connection field at all: in HTTP/1.0 closing is the default.
    for (std::string request :
         {"GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, close\r\n\r\n", "GET / HTTP/1.0\r\n\r\n"}) {
        SCOPED_TRACE(request);
        Harness h(answerOk);
        RawConnection c(h.port());
        c.send(request);
        RawResponse r = c.read();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("connection"), "close");
        EXPECT_TRUE(c.closedByPeer());
    }
}

TEST(LoopbackServer, RefusesMalformedOrOversizedRequestsAndCloses) {
    struct Case {
        std::string name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"no version", "GET /\r\n\r\n", 400},
        {"extra blank", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"bad method", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"relative target", "GET index.html HTTP/1.1\r\n\r\n", 400},
        {"authority form outside CONNECT", "GET host:80 HTTP/1.1\r\n\r\n", 400},
        {"control in target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
        {"unknown version", "GET / HTTP/2.0\r\n\r\n", 505},
        {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n", 400},
        {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
        {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nhost: evil.example\r\n\r\n", 400},
        {"bad length", "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"large body", "POST / HTTP/1.1\r\nContent-Length: 2000\r\n\r\n", 413},
        {"huge header", "GET / HTTP/1.1\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n", 431},
        {"endless header", "GET / HTTP/1.1\r\nX-Big: " + std::string(5000, 'a'), 431},
    };
    LoopbackServerOptions options = testing::servedOptions();
    options.maxHeaderBytes = 4096;
    options.maxBodyBytes = 1000;
    std::atomic<int> handled{0};
    Harness h(
        [&](const LoopbackRequest& q, LoopbackResponse& r) {
            ++handled;
            answerOk(q, r);
        },
        options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(h.port());
        conn.send(c.request);
        RawResponse r = conn.read();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("connection"), "close");
        EXPECT_TRUE(conn.closedByPeer());
    }
    EXPECT_EQ(handled.load(), 0);
}

TEST(LoopbackServer, ReadsARequestBodyWithinTheLimit) {
    Harness h(answerOk);
    RawConnection c(h.port());
    // No line break separates the five body bytes from the next request, so the declared length
    // alone says where GET begins.
    c.send("POST /api/do HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.read().status, 200);
    EXPECT_EQ(c.read().status, 200);
    EXPECT_EQ(h.last().path, "/next");
}

TEST(LoopbackServer, AHeadRequestGetsTheLengthButNoBody) {
    Harness h([](const LoopbackRequest&, LoopbackResponse& r) { (void)r.send(200, {}, "twelve bytes"); });
    RawConnection c(h.port());
    c.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The flag is set because this answer announces 12 bytes that do not follow; waiting for them
    // would eat into the GET answer behind it.
    RawResponse head = c.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "12");
    RawResponse get = c.read();
    EXPECT_EQ(get.body, "twelve bytes") << "no stray body bytes between the two answers";
}

TEST(LoopbackServer, FramingFieldsOfTheHandlerAreReplaced) {
    // With these fields passed on, the client would wait for 996 bytes that never come or look for
    // chunk sizes in "abc". The length must come from the body, while unrelated fields are kept.
    Harness h([](const LoopbackRequest&, LoopbackResponse& r) {
        (void)r.send(200, {{"Content-Length", "999"}, {"Transfer-Encoding", "chunked"}, {"X-Kept", "yes"}},
                     "abc");
    });
    RawConnection c(h.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.header("content-length"), "3");
    EXPECT_EQ(r.header("transfer-encoding"), "");
    EXPECT_EQ(r.header("x-kept"), "yes");
    EXPECT_EQ(r.body, "abc");
}

TEST(LoopbackServer, AHandlerThatAnswersNothingOrBadlyGets500) {
    std::atomic<bool> refused{false};
    // /silent returns without a word, and for /inject send() refuses the value, whose line break
    // would start a header line of its own. No answer has been begun in either case, so the server
    // can still send 500.
    Harness h([&](const LoopbackRequest& q, LoopbackResponse& r) {
        if (q.path == "/inject") {
            refused = !r.send(200, {{"X-Bad", "a\r\nSet-Cookie: x=1"}}, "");
        }
    });
    for (const char* path : {"/silent", "/inject"}) {
        SCOPED_TRACE(path);
        RawConnection c(h.port());
        c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        RawResponse r = c.read();
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.header("set-cookie"), "");
    }
    EXPECT_TRUE(refused.load());
}

TEST(LoopbackServer, StreamsBlocksWithPausesBetweenThem) {
    Harness h([](const LoopbackRequest&, LoopbackResponse& r) {
        // Nine bytes are declared, exactly the three blocks of three.
        ASSERT_TRUE(r.begin(200, {{"Content-Type", "application/octet-stream"}}, 9));
        for (std::string_view block : {"abc", "def", "ghi"}) {
            ASSERT_TRUE(r.write(block));
            std::this_thread::sleep_for(20ms);
        }
        // A tenth byte would be read as the start of the next answer on this connection. The
        // refused write does no harm to the nine already sent, so finish() still succeeds.
        EXPECT_FALSE(r.write("j")) << "more than declared";
        EXPECT_TRUE(r.finish());
    });
    RawConnection c(h.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.body, "abcdefghi");
    // The length was known, so the connection need not close to mark the end of the body.
    EXPECT_EQ(r.header("connection"), "");
}

TEST(LoopbackServer, AStreamWithoutLengthEndsWithTheConnection) {
    Harness h([](const LoopbackRequest&, LoopbackResponse& r) {
        // Without a length the client can tell the end of the body only by the close, which the
        // answer must therefore announce.
        ASSERT_TRUE(r.begin(200, {}, std::nullopt));
        (void)r.write("until ");
        (void)r.write("close");
    });
    RawConnection c(h.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_EQ(r.body, "until close");
}

TEST(LoopbackServer, AbortAndAnUnfinishedStreamCloseTheConnectionMidBody) {
    for (bool explicitAbort : {true, false}) {
        SCOPED_TRACE(explicitAbort);
        // Stops after 10 of 100 promised bytes, once by abort() and once by just returning. The
        // status 200 is already on its way, so cutting the connection is the one means left to
        // show the client that the body is not whole.
        Harness h([&](const LoopbackRequest&, LoopbackResponse& r) {
            ASSERT_TRUE(r.begin(200, {}, 100));
            (void)r.write("only ten b");
            if (explicitAbort) {
                r.abort();
            }
        });
        RawConnection c(h.port());
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        RawResponse r = c.read();
        EXPECT_EQ(r.status, 200);
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.body, "only ten b");
        EXPECT_TRUE(c.closedByPeer());
    }
}

TEST(LoopbackServer, SendsAFileRange) {
    testing::TempDir dir;
    auto file = dir.write("data.bin", "0123456789abcdef");
    Harness h([&](const LoopbackRequest& q, LoopbackResponse& r) {
        if (q.path == "/missing") {
            // The file is opened before any of the head is sent, so a failure leaves the answer
            // unstarted and the server can turn it into a 500.
            EXPECT_FALSE(r.sendFile(200, {}, dir / "nope", 0, 1));
            EXPECT_FALSE(r.started());
            return;
        }
        (void)r.sendFile(206, {{"Content-Range", "bytes 4-9/16"}}, file, 4, 6);
    });
    RawConnection c(h.port());
    c.send("GET /f HTTP/1.1\r\nHost: x\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.status, 206);
    // Six bytes from offset 4 are the bytes 4 to 9, as the handler's own Content-Range says.
    EXPECT_EQ(r.body, "456789");
    c.send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.read().status, 500);
}

TEST(LoopbackServer, AFileShorterThanTheRangeCutsTheConnection) {
    testing::TempDir dir;
    auto file = dir.write("data.bin", "short");
    // The file has 5 of the 50 bytes promised. The head has gone out by the time it ends, so the
    // handler learns of it from the return value and the client from the cut connection.
    Harness h(
        [&](const LoopbackRequest&, LoopbackResponse& r) { EXPECT_FALSE(r.sendFile(200, {}, file, 0, 50)); });
    RawConnection c(h.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.body, "short");
}

TEST(LoopbackServer, AHandlerCanWaitForThePeerToLeave) {
    std::atomic<bool> waiting{false};
    std::atomic<bool> done{false};
    std::atomic<bool> sawClose{false};
    Harness h([&](const LoopbackRequest&, LoopbackResponse& r) {
        ASSERT_TRUE(r.begin(200, {}, 10));
        (void)r.write("x");
        EXPECT_FALSE(r.waitPeerClosed(20ms));
        waiting = true;
        // Far longer than any pause of a loaded machine: the wait ends by the close, and the answer tells
        // a seen close from a limit reached, so no clock of the test has to judge it.
        sawClose = r.waitPeerClosed(120s);
        done = true;
    });
    RawConnection c(h.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(testing::eventually([&] { return waiting.load(); }));
    EXPECT_FALSE(done.load()) << "the wait went on while the peer stayed";
    c.close();
    ASSERT_TRUE(testing::eventually([&] { return done.load(); }, 180s));
    EXPECT_TRUE(sawClose.load()) << "the close was seen, not the end of the wait";
    h.server().stop();
}

TEST(LoopbackServer, IdleAndHalfSentRequestsAreTimedOut) {
    LoopbackServerOptions options = testing::servedOptions();
    options.firstRequestTimeout = 100ms;
    options.idleTimeout = 100ms;
    options.requestTimeout = 100ms;
    Harness h(answerOk, options);
    RawConnection idle(h.port());
    EXPECT_TRUE(idle.closedByPeer(2s));

    RawConnection kept(h.port());
    kept.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(kept.read().status, 200);
    EXPECT_TRUE(kept.closedByPeer(2s));

    RawConnection partial(h.port());
    partial.send("GET / HTTP/1.1\r\nHost:");
    RawResponse r = partial.read(false, 2s);
    EXPECT_EQ(r.status, 408);
}

// A new connection gets a short while for its first request, however long kept-alive connections may
// wait for their next one.
TEST(LoopbackServer, ANewConnectionMustAskSoonerThanAKeptOneMayWait) {
    LoopbackServerOptions options = testing::servedOptions();
    options.firstRequestTimeout = 50ms;
    options.idleTimeout = 10s;
    Harness h(answerOk, options);
    RawConnection silent(h.port());
    EXPECT_TRUE(silent.closedByPeer(2s));

    RawConnection kept(h.port());
    kept.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(kept.read().status, 200);
    EXPECT_FALSE(kept.closedByPeer(200ms));
    kept.send("GET /again HTTP/1.1\r\n\r\n");
    EXPECT_EQ(kept.read().status, 200);
}

// Connections that never send a byte fill every place; a new one is still served, at the cost of the
// oldest idle one.
TEST(LoopbackServer, SilentConnectionsFillingEveryPlaceDoNotLockTheServerOut) {
    LoopbackServerOptions options = testing::servedOptions();
    options.firstRequestTimeout = 60s;
    Harness h(answerOk, options);
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (std::size_t i = 0; i < options.maxConnections; ++i) {
        silent.push_back(std::make_unique<RawConnection>(h.port()));
    }
    // Every silent connection has been taken in and waits before the next one arrives.
    ASSERT_TRUE(testing::eventually([&] { return h.server().idleConnections() == options.maxConnections; }));
    ASSERT_EQ(h.server().acceptedConnections(), options.maxConnections);
    for (int round = 0; round < 3; ++round) {
        RawConnection c(h.port());
        c.send("GET /api/state HTTP/1.1\r\n\r\n");
        EXPECT_EQ(c.read(false, 2s).status, 200) << round;
    }
    // Room was made by closing silent connections, only as many as were needed.
    int closed = 0;
    for (auto& c : silent) {
        closed += c->closedByPeer(3ms) ? 1 : 0;
    }
    EXPECT_GE(closed, 1);
    EXPECT_LE(closed, 3);
}

// The head of a request has one deadline for all of it: a peer that keeps it trickling in, a byte well
// within any wait for the next one, is answered 408 all the same once the head's time is up.
TEST(LoopbackServer, ATrickledHeadIsRefusedAtItsDeadlineHoweverSteadilyItComes) {
    LoopbackServerOptions options = testing::servedOptions();
    options.firstRequestTimeout = 60s;
    options.headTimeout = 200ms;
    options.requestTimeout = 60s;
    Harness h(answerOk, options);
    RawConnection slow(h.port());
    slow.send("GET / HTTP/1.1\r\nX-Slow: ");
    RawResponse r;
    // A byte every 20 ms, until the answer comes, or it never does: the bound is well beyond the
    // shortened deadline and short of the default one, so that the answer shows the option taken.
    const SteadyTime giveUp = std::chrono::steady_clock::now() + 4s;
    while (r.status == 0 && std::chrono::steady_clock::now() < giveUp) {
        try {
            slow.send("a");
        } catch (const std::runtime_error&) {
            r = slow.read(false, 5s);  // the server has closed: its answer is all there is to read
            break;
        }
        r = slow.read(false, 20ms);
    }
    EXPECT_EQ(r.status, 408);
}

// The repro of the lock-out: every place held by a connection that sent a request line and then
// trickles its head. A new client is still answered at once, at the cost of the connection whose head
// has been arriving longest; the others go on.
TEST(LoopbackServer, SlowHeadsFillingEveryPlaceDoNotLockTheServerOut) {
    LoopbackServerOptions options = testing::servedOptions();
    options.maxConnections = 8;
    // Only making room can answer the new client: no head runs out of time during the test.
    options.headTimeout = 60s;
    options.requestTimeout = 60s;
    Harness h(answerOk, options);
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (std::size_t i = 0; i < options.maxConnections; ++i) {
        slow.push_back(std::make_unique<RawConnection>(h.port()));
        slow.back()->send("GET /slow HTTP/1.1\r\nX-Slow: a");
        // One by one, so that the first one's head is the one arriving longest.
        ASSERT_TRUE(testing::eventually([&] { return h.server().receivingConnections() == i + 1; })) << i;
    }
    ASSERT_EQ(h.server().idleConnections(), 0u);
    for (auto& c : slow) {
        c->send("b");  // the trickle goes on: none of them has stalled
    }
    for (int round = 0; round < 3; ++round) {
        RawConnection c(h.port());
        c.send("GET /api/state HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(c.read(false, 10s).status, 200) << round;
    }
    EXPECT_TRUE(slow.front()->closedByPeer(5s)) << "the head arriving longest made room";
    // The rest finish their heads and are answered: room was made only as needed.
    std::size_t answered = 0;
    for (std::size_t i = 1; i < slow.size(); ++i) {
        try {
            slow[i]->send("c\r\n\r\n");
        } catch (const std::runtime_error&) {
            continue;
        }
        answered += slow[i]->read(false, 10s).status == 200 ? 1 : 0;
    }
    EXPECT_GE(answered, slow.size() - 3);
}

TEST(LoopbackServer, TheConnectionIdleLongestMakesRoom) {
    LoopbackServerOptions options = testing::servedOptions();
    options.maxConnections = 2;
    options.firstRequestTimeout = 60s;
    Harness h(answerOk, options);
    RawConnection oldest(h.port());
    ASSERT_TRUE(testing::eventually([&] { return h.server().idleConnections() == 1; }));
    RawConnection kept(h.port());
    kept.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(kept.read().status, 200);
    // Both wait now, the kept one for its next request since just now.
    ASSERT_TRUE(testing::eventually([&] { return h.server().idleConnections() == 2; }));
    RawConnection newcomer(h.port());
    newcomer.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(newcomer.read(false, 2s).status, 200);
    EXPECT_TRUE(oldest.closedByPeer(2s));
    kept.send("GET /still HTTP/1.1\r\n\r\n");
    EXPECT_EQ(kept.read().status, 200);
}

// When every place is busy with a request in progress, nothing can be closed: the new connection is
// refused.
TEST(LoopbackServer, ANewConnectionIsRefusedWhenEveryPlaceIsBusy) {
    LoopbackServerOptions options = testing::servedOptions();
    options.maxConnections = 2;
    std::atomic<bool> release{false};
    std::atomic<int> inside{0};
    Harness h(
        [&](const LoopbackRequest& q, LoopbackResponse& r) {
            ++inside;
            while (!release.load() && !r.stopToken().cancelled()) {
                std::this_thread::sleep_for(1ms);
            }
            answerOk(q, r);
        },
        options);
    RawConnection a(h.port()), b(h.port());
    a.send("GET / HTTP/1.1\r\n\r\n");
    b.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(testing::eventually([&] { return inside.load() == 2; }));
    RawConnection refused(h.port());
    refused.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(refused.read(false, 2s).status, 0);
    release = true;
    EXPECT_EQ(a.read().status, 200);
    EXPECT_EQ(b.read().status, 200);
}

// The server's guards are fixed values another user of the machine could send too: only processes of
// the expected user are served. (The test runs as one user, so it names another one as expected.)
TEST(LoopbackServer, ConnectionsOfAnotherUserAreClosedUnanswered) {
    const std::optional<std::string> me = net::currentUser();
    ASSERT_TRUE(me.has_value());
    LoopbackServerOptions options;
    options.peerUser = testing::anotherUser(*me);
    std::atomic<int> handled{0};
    Harness other(
        [&](const LoopbackRequest& q, LoopbackResponse& r) {
            ++handled;
            answerOk(q, r);
        },
        options);
    RawConnection c(other.port());
    c.send("GET / HTTP/1.1\r\n\r\n");
    // Nothing comes before the end (the owner's lookup may take seconds on a busy machine).
    EXPECT_EQ(c.read(false, 60s).status, 0);
    EXPECT_TRUE(c.closedByPeer(1s));
    EXPECT_EQ(handled.load(), 0);

    options.sameUserOnly = false;
    Harness anyone(answerOk, options);
    RawConnection any(anyone.port());
    any.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(any.read().status, 200);
}

// The owner of each peer is looked up once, with the connection's two ends; only a peer the lookup
// names as the expected user is served. A peer whose owner cannot be told is closed unanswered, like
// one of another user.
TEST(LoopbackServer, APeerIsServedOnlyWhenItsOwnerIsFoundToBeTheExpectedUser) {
    const std::optional<std::string> me = net::currentUser();
    ASSERT_TRUE(me.has_value());
    struct Case {
        std::string name;
        std::optional<std::string> owner;  // what the lookup says
        bool served;
    };
    const std::vector<Case> cases = {
        {"owner cannot be told", std::nullopt, false},
        {"another user", testing::anotherUser(*me), false},
        {"the running user", *me, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> asked{0};
        std::atomic<std::uint32_t> peerAddress{0};
        std::atomic<std::uint16_t> localPort{0};
        LoopbackServerOptions options;
        options.peerOwner = [&](const net::Endpoint& peer, const net::Endpoint& local) {
            ++asked;
            peerAddress = peer.address;
            localPort = local.port;
            return c.owner;
        };
        std::atomic<int> handled{0};
        Harness h(
            [&](const LoopbackRequest& q, LoopbackResponse& r) {
                ++handled;
                answerOk(q, r);
            },
            options);
        RawConnection conn(h.port());
        conn.send("GET / HTTP/1.1\r\n\r\n");
        RawResponse r = conn.read(false, 10s);
        EXPECT_EQ(r.status, c.served ? 200 : 0);
        if (!c.served) {
            EXPECT_TRUE(conn.closedByPeer(5s));
        }
        EXPECT_EQ(handled.load(), c.served ? 1 : 0);
        EXPECT_EQ(asked.load(), 1);
        EXPECT_EQ(peerAddress.load(), 0x7f000001u);
        EXPECT_EQ(localPort.load(), h.port());
    }
}

TEST(LoopbackServer, ConnectionsOfTheRunningUserAreServed) {
    if (testing::peerOwnersUnlisted()) {
        GTEST_SKIP() << "this system lists TCP connections without their owning processes (Wine 8's "
                        "GetExtendedTcpTable gives process id 0 to a socket whose descriptor only the Wine "
                        "server holds): no peer can be told to be ours";
    }
    LoopbackServerOptions named;
    named.peerUser = net::currentUser();
    ASSERT_TRUE(named.peerUser.has_value());
    for (const LoopbackServerOptions& options : {LoopbackServerOptions{}, named}) {
        SCOPED_TRACE(options.peerUser.value_or("the running user"));
        Harness own(answerOk, options);
        RawConnection mine(own.port());
        mine.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(mine.read().status, 200);
    }
}

// A refused request whose body is still coming: the refusal must reach the client instead of being
// lost to the reset that closing with unread input causes.
TEST(LoopbackServer, ARefusalReachesTheClientWhileItStillSends) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine's loopback at times resets a connection closed with unread data, so the answer is "
                    "lost there; the drain before the close is to be seen on Windows itself";
#endif
    LoopbackServerOptions options = testing::servedOptions();
    options.maxBodyBytes = 1000;
    options.drainTimeout = 5s;
    Harness h(answerOk, options);
    for (const std::string head : {"POST / HTTP/1.1\r\nContent-Length: 900000\r\n\r\n",
                                   "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"}) {
        SCOPED_TRACE(head);
        RawConnection c(h.port());
        c.send(head + std::string(900000, 'x'));
        RawResponse r = c.read(false, 30s);  // a bound, not a wait: the answer ends it
        EXPECT_TRUE(r.status == 413 || r.status == 400) << r.status;
        EXPECT_TRUE(r.complete);
        c.close();
    }
}

}  // namespace
}  // namespace zarvek
