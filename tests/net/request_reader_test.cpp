/*
 * Drives a request reader over real loopback sockets: a test writes raw bytes into the client end
 * and checks what next() makes of them at the server end, be it a request, a refusal with a status
 * or a closed connection. The shared limits are tiny so that timeouts and refusals come quickly,
 * and a test that needs more room raises the ones it depends on. Where the peer must act while
 * next() blocks, one of the two runs on a second thread, which is joined before the outcome is
 * checked. Bytes that arrive beyond one request stay with the reader for its next call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/request_reader.h"
#include "net/socket.h"
#include "support/eventually.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;

// A connected pair of loopback TCP sockets: the test writes into one end, the reader reads the other.
struct SocketPair {
    net::StreamSocket client;
    net::StreamSocket server;
    // Throws because the ASSERT macros return from the function they stand in and cannot be used
    // in a constructor.
    SocketPair() {
        auto pair = net::connectedLoopbackPair();
        if (!pair) {
            throw std::runtime_error(pair.error().text());
        }
        client = std::move(pair->first);
        server = std::move(pair->second);
    }
    // A failed ASSERT here leaves only send(), so the calling test is marked as failed but carries
    // on.
    void send(std::string_view bytes) { ASSERT_TRUE(client.sendAll(bytes, 5s)); }
    void closeClient() { client.close(); }
    // What has arrived at the client so far.
    std::string received() {
        char buf[256];
        // A deadline of now makes this a poll. Nothing there yet, a failed receive and the end of
        // the stream all come back as an empty string, so callers have to ask again.
        if (!client.waitReadable(std::chrono::steady_clock::now())) {
            return {};
        }
        auto n = client.receive(buf, sizeof buf);
        return n ? std::string(buf, *n) : std::string();
    }
};

RequestLimits shortLimits() {
    RequestLimits limits;
    // The table below is built around these sizes: a declared body of 17 bytes exceeds 16, and a
    // header value of 300 letters exceeds 256.
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 16;
    limits.firstRequestTimeout = 30ms;
    limits.idleTimeout = 30ms;
    limits.headTimeout = 30ms;
    limits.requestTimeout = 30ms;
    return limits;
}

// Folds the outcome into one number for the table; 0 and -1 cannot be mistaken for an HTTP status.
int statusOf(const RequestOutcome& outcome) {
    if (const auto* rejected = std::get_if<RequestRejected>(&outcome)) {
        return rejected->status;
    }
    return std::holds_alternative<LoopbackRequest>(outcome) ? 0 : -1;
}

// What the bytes of a connection read as: 0 a request, -1 a closed connection, else the refusal.
TEST(RequestReader, EachInputEndsInARequestARefusalOrAClosedConnection) {
    struct Case {
        std::string name;
        std::string input;
        bool closeAfter;  // the client closes its side after sending
        int outcome;
    };
    // An unfinished head or body gives 408 while the client stays connected, but -1 once it has
    // closed, as nobody is left to answer. A second Host is refused even with an equal value and
    // other letter case, whereas a repeated Content-Length is refused only if the values differ.
    // The 17-byte body is never sent: the declared length alone earns the 413.
    const std::vector<Case> cases = {
        {"plain request", "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", false, 0},
        {"line feeds only", "GET / HTTP/1.1\nHost: h\n\n", false, 0},
        {"blank lines before", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", false, 0},
        {"body within limit", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", false, 0},
        {"nothing sent", "", false, -1},
        {"peer closes at once", "", true, -1},
        {"peer closes mid head", "GET / HTTP/1.1\r\nHo", true, -1},
        {"peer closes mid body", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", true, -1},
        {"head never ends", "GET / HTTP/1.1\r\nHost: h\r\n", false, 408},
        {"body never ends", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", false, 408},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHOST: a\r\n\r\n", false, 400},
        {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false, 400},
        {"same length twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", false, 0},
        {"folded line", "GET / HTTP/1.1\r\nX: 1\r\n 2\r\n\r\n", false, 400},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false, 501},
        {"body over limit", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", false, 413},
        {"head over limit", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", false, 431},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", false, 505},
    };
    CancelToken stop = CancelToken::make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        // Sent before the reader exists, so the input already waits in the socket and the 30 ms
        // limits do not run against the sender.
        pair.send(c.input);
        if (c.closeAfter) {
            pair.closeClient();
        }
        RequestReader reader(pair.server, shortLimits(), stop);
        EXPECT_EQ(statusOf(reader.next()), c.outcome);
    }
}

TEST(RequestReader, ReadsPipelinedRequestsOneAfterTheOther) {
    SocketPair pair;
    CancelToken stop = CancelToken::make();
    RequestReader reader(pair.server, shortLimits(), stop);
    // Both requests go out in one write, and only Content-Length: 2 tells that the body is "hi"
    // and that "GET /two" begins a new request. The first one also covers decoding: %41 becomes
    // "A", "+" a space, and the header value loses its surrounding blanks.
    pair.send(
        "POST /one?a=%41&b=x+y HTTP/1.1\r\nContent-Length: 2\r\nX-Test:  v \r\n\r\nhiGET /two "
        "HTTP/1.0\r\n\r\n");
    auto first = reader.next();
    ASSERT_TRUE(std::holds_alternative<LoopbackRequest>(first));
    const auto& one = std::get<LoopbackRequest>(first);
    EXPECT_EQ(one.path, "/one");
    EXPECT_EQ(one.query.at("a"), "A");
    EXPECT_EQ(one.query.at("b"), "x y");
    EXPECT_EQ(one.body, "hi");
    EXPECT_EQ(one.header("x-test").value_or(""), "v");
    // Neither request has a Connection header, so the version decides: 1.1 keeps the connection
    // open, 1.0 ends it.
    EXPECT_FALSE(one.closesConnection());
    auto second = reader.next();
    ASSERT_TRUE(std::holds_alternative<LoopbackRequest>(second));
    EXPECT_EQ(std::get<LoopbackRequest>(second).path, "/two");
    EXPECT_TRUE(std::get<LoopbackRequest>(second).closesConnection());
    // The client is still connected here; it is the idle time of 30 ms running out that ends the
    // wait.
    EXPECT_TRUE(std::holds_alternative<ConnectionClosed>(reader.next()));
}

TEST(RequestReader, AnExpectedContinueIsAnsweredBeforeTheBody) {
    SocketPair pair;
    CancelToken stop = CancelToken::make();
    RequestLimits limits = shortLimits();
    // The body is sent only after the interim answer has been seen, a round trip between threads
    // that might not fit into 30 ms.
    limits.requestTimeout = 5s;
    RequestReader reader(pair.server, limits, stop);
    pair.send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    std::thread client([&] {
        std::string got;
        for (int i = 0; i < 5000 && got.empty(); ++i) {
            got = pair.received();
            std::this_thread::sleep_for(1ms);
        }
        // EXPECT rather than ASSERT, so that the body is sent even after a wrong answer and next()
        // is not left waiting for it.
        EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
        pair.send("ok");
    });
    auto outcome = reader.next();
    client.join();
    ASSERT_TRUE(std::holds_alternative<LoopbackRequest>(outcome));
    EXPECT_EQ(std::get<LoopbackRequest>(outcome).body, "ok");
}

// The first request may wait only the short first time; later ones the longer idle time, and the
// reader says when it waits.
TEST(RequestReader, TheFirstRequestHasItsOwnShorterWait) {
    SocketPair pair;
    CancelToken stop = CancelToken::make();
    RequestLimits limits = shortLimits();
    // The two waits lie far apart so that the elapsed time tells which was used: 20 ms ends well
    // below the 5 s bound, 10 s would not.
    limits.firstRequestTimeout = 20ms;
    limits.idleTimeout = 10s;
    RequestReader reader(pair.server, limits, stop);
    std::vector<ReadingState> marks;
    reader.onState = [&](ReadingState state) { marks.push_back(state); };
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<ConnectionClosed>(reader.next()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The waiting state is left even though no request came, so a listener does not go on
    // believing that the reader waits.
    EXPECT_EQ(marks, (std::vector<ReadingState>{ReadingState::Waiting, ReadingState::Answering}));

    SocketPair kept;
    RequestReader second(kept.server, limits, stop);
    kept.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusOf(second.next()), 0);
    std::thread late([&] {
        // 60 ms is three times the first-request wait, so the late request gets through only if
        // the idle time applies to it.
        std::this_thread::sleep_for(60ms);
        kept.send("GET /late HTTP/1.1\r\n\r\n");
    });
    auto next = second.next();
    late.join();
    ASSERT_TRUE(std::holds_alternative<LoopbackRequest>(next));
    EXPECT_EQ(std::get<LoopbackRequest>(next).path, "/late");
}

// The head has one deadline from its first byte, however steadily the rest trickles in; the body may
// take the rest of the request's time.
TEST(RequestReader, AHeadMustArriveWholeWithinItsOwnTime) {
    RequestLimits limits = shortLimits();
    // At one byte every 10 ms, about 20 bytes follow the opening within 200 ms. That stays far
    // below the 256-byte head limit, so the refusal is 408 for time and not 431 for size.
    limits.headTimeout = 200ms;
    limits.requestTimeout = 60s;
    CancelToken stop = CancelToken::make();
    SocketPair pair;
    RequestReader reader(pair.server, limits, stop);
    std::atomic<bool> answered{false};
    std::thread trickle([&] {
        pair.send("GET / HTTP/1.1\r\nX-Slow: ");
        // A byte every 10 ms until the reader has decided, or (bounded) it never does.
        const SteadyTime giveUp = std::chrono::steady_clock::now() + 20s;
        while (!answered.load() && std::chrono::steady_clock::now() < giveUp) {
            (void)pair.client.sendAll("a", 5s);
            std::this_thread::sleep_for(10ms);
        }
        // With no decision after 20 s, closing the client frees next() from a wait that could last
        // the full 60 s.
        if (!answered.load()) {
            pair.closeClient();
        }
    });
    RequestOutcome outcome = reader.next();
    // Must be set before the join, or the thread would go on sending until its own 20 s are over.
    answered = true;
    trickle.join();
    EXPECT_EQ(statusOf(outcome), 408);

    // A head in time, and a body that takes longer than the head might.
    SocketPair late;
    RequestReader second(late.server, limits, stop);
    late.send("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
    std::thread body([&] {
        late.send("o");
        // Longer than the 200 ms for a head but well within the 60 s for the request, so this
        // passes only if the head's deadline no longer binds the body.
        std::this_thread::sleep_for(300ms);
        late.send("k");
    });
    RequestOutcome slowBody = second.next();
    body.join();
    ASSERT_TRUE(std::holds_alternative<LoopbackRequest>(slowBody));
    EXPECT_EQ(std::get<LoopbackRequest>(slowBody).body, "ok");
}

// What the server learns of a request on its way: waited for, begun (head or body still to come), then
// handed out. A request that is there whole at once is handed out with no word.
TEST(RequestReader, TellsWhetherARequestIsAwaitedArrivingOrHandedOut) {
    RequestLimits limits = shortLimits();
    // With every wait at 60 s, the states change because of the bytes sent and not because a
    // timeout fired.
    limits.firstRequestTimeout = 60s;
    limits.headTimeout = 60s;
    limits.requestTimeout = 60s;
    CancelToken stop = CancelToken::make();
    SocketPair pair;
    RequestReader reader(pair.server, limits, stop);
    // The callback runs on the reading thread while the test compares the list on its own, so each
    // access to marks takes this lock.
    std::mutex mu;
    std::vector<ReadingState> marks;
    reader.onState = [&](ReadingState state) {
        std::lock_guard lock(mu);
        marks.push_back(state);
    };
    // Compares the whole list, so a state reported twice or out of order fails as much as a
    // missing one.
    auto seen = [&](std::vector<ReadingState> want) {
        return testing::eventually([&] {
            std::lock_guard lock(mu);
            return marks == want;
        });
    };
    using enum ReadingState;
    RequestOutcome outcome;
    std::thread reading([&] { outcome = reader.next(); });
    EXPECT_TRUE(seen({Waiting}));
    pair.send("POST /a HTTP/1.1\r\n");
    EXPECT_TRUE(seen({Waiting, Receiving}));
    pair.send("Content-Length: 2\r\n\r\n");
    pair.send("o");
    pair.send("k");
    // The join also makes outcome readable here, since the other thread writes it without the
    // lock.
    reading.join();
    EXPECT_EQ(statusOf(outcome), 0);
    EXPECT_TRUE(seen({Waiting, Receiving, Answering}));

    pair.send("GET /b HTTP/1.1\r\n\r\n");
    // The request must have arrived before next() is called; otherwise the reader would report
    // that it waits, and the list would no longer be the same as before.
    ASSERT_TRUE(pair.server.waitReadable(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(statusOf(reader.next()), 0);
    EXPECT_TRUE(seen({Waiting, Receiving, Answering}));
}

TEST(RequestReader, TheStopSignalEndsTheWait) {
    SocketPair pair;
    CancelToken stop = CancelToken::make();
    // The stop is given before next() begins, and it yields a closed connection, not a refusal.
    stop.cancel();
    RequestLimits limits = shortLimits();
    limits.firstRequestTimeout = 10s;
    RequestReader reader(pair.server, limits, stop);
    EXPECT_TRUE(std::holds_alternative<ConnectionClosed>(reader.next()));
}

TEST(RequestReader, DrainReadsUntilThePeerCloses) {
    SocketPair pair;
    CancelToken stop = CancelToken::make();
    RequestReader reader(pair.server, shortLimits(), stop);
    // From another thread: more than the system may buffer for a peer that does not read yet.
    std::thread client([&] {
        pair.send(std::string(1 << 20, 'x'));
        pair.closeClient();
    });
    auto start = std::chrono::steady_clock::now();
    // The allowance of 4 MiB exceeds the 1 MiB sent, and the 10 s exceed the 5 s checked below, so
    // it is the peer's close that has to end the drain.
    reader.drain(10s, 4 << 20);
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    char c;
    ASSERT_TRUE(pair.server.waitReadable(std::chrono::steady_clock::now()));
    // At the end of the stream receive() gives 0, while a leftover byte would give 1; value_or(1)
    // makes an error fail as well.
    EXPECT_EQ(pair.server.receive(&c, 1).value_or(1), 0u) << "everything was read, up to the end";
}

// A handler that waits for the peer to leave sees it leave even when the peer sent more first: what it
// sent stays for the next request.
TEST(RequestReader, APeerThatLeavesIsSeenBehindWhatItStillSent) {
    SocketPair pair;
    CancelToken stop = CancelToken::make();
    RequestReader reader(pair.server, shortLimits(), stop);
    pair.send("GET /first HTTP/1.1\r\n\r\n");
    ASSERT_EQ(statusOf(reader.next()), 0);
    // The peer is connected but silent, so the deadline passes and the answer is false.
    EXPECT_FALSE(reader.waitPeerClosed(std::chrono::steady_clock::now() + 20ms));
    pair.send("GET /pipelined HTTP/1.1\r\n\r\n");
    // The close now lies behind a request nobody has read, so the wait has to look past those
    // bytes to see it, and next() must still find them afterwards.
    pair.closeClient();
    EXPECT_TRUE(reader.waitPeerClosed(std::chrono::steady_clock::now() + 10s));
    auto kept = reader.next();
    ASSERT_TRUE(std::holds_alternative<LoopbackRequest>(kept));
    EXPECT_EQ(std::get<LoopbackRequest>(kept).path, "/pipelined");
}

}  // namespace
}  // namespace zarvek
