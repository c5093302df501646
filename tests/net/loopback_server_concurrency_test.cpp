/*
 * Runs the loopback server with several clients at once: parallel handlers, a stop in the middle
 * of answers, and many short connections. Handlers run on the server's threads and report through
 * atomics held by the test, which outlive the server. Client threads are joined before the totals
 * are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/loopback_server.h"
#include "support/raw_http.h"
#include "test_users.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

TEST(LoopbackServerConcurrency, ServesManyConnectionsAtOnce) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    LoopbackServer server(
        [&](const LoopbackRequest& q, LoopbackResponse& r) {
            int now = ++inside;
            int seen = most.load();
            // Raises the maximum without a lock. A failed exchange loads the current value into
            // seen: with now 5 and seen 3, another thread storing 4 leads to one more try, while
            // one storing 6 ends the loop.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Holds each handler long enough for others to enter; instant answers might never
            // overlap.
            std::this_thread::sleep_for(30ms);
            --inside;
            (void)r.send(200, {}, q.path);
        },
        testing::servedOptions());
    ASSERT_TRUE(server.start());
    constexpr int kClients = 16;
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < kClients; ++i) {
        // The index is copied because the loop changes it while the thread runs.
        clients.emplace_back([&, i] {
            RawConnection c(server.port());
            for (int k = 0; k < 3; ++k) {
                std::string path = "/c" + std::to_string(i) + "/" + std::to_string(k);
                c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
                if (c.read().body == path) {
                    ++good;
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(good.load(), kClients * 3);
    // Three requests share each connection, so 48 answers come over 16 connections.
    EXPECT_EQ(server.acceptedConnections(), static_cast<std::size_t>(kClients));
    EXPECT_GT(most.load(), 1) << "connections are served in parallel";
}

TEST(LoopbackServerConcurrency, StopEndsWaitingHandlersIdleConnectionsAndEveryThread) {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    auto server = std::make_unique<LoopbackServer>(
        [&](const LoopbackRequest&, LoopbackResponse& r) {
            ++started;
            // Declares 100 bytes but sends one, so the answer is still unfinished when the stop
            // comes.
            ASSERT_TRUE(r.begin(200, {}, 100));
            (void)r.write("x");
            r.stopToken().wait();  // a stalled answer: only the server's stop ends it
            ++ended;
        },
        testing::servedOptions());
    ASSERT_TRUE(server->start());
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 4; ++i) {
        connections.push_back(std::make_unique<RawConnection>(server->port()));
        connections.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // Idle ones, which sit in the server waiting for a first request.
    for (int i = 0; i < 3; ++i) {
        connections.push_back(std::make_unique<RawConnection>(server->port()));
    }
    // Waits at most about a second for all four handlers to be inside, so that the stop really
    // meets stalled answers.
    for (int i = 0; i < 200 && started.load() < 4; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(started.load(), 4);
    SteadyTime before = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // Read without waiting: stop may return only after the handlers have ended.
    EXPECT_EQ(ended.load(), 4);
    for (auto& c : connections) {
        EXPECT_TRUE(c->closedByPeer(1s));
    }
    server->stop();  // a second stop does nothing
    server.reset();
}

TEST(LoopbackServerConcurrency, ConnectionsThatComeAndGoAreReapedWhileRunning) {
    LoopbackServer server([](const LoopbackRequest&, LoopbackResponse& r) { (void)r.send(200, {}, "ok"); },
                          testing::servedOptions());
    ASSERT_TRUE(server.start());
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                RawConnection c(server.port());
                // Asking for a close makes every request need a new connection, 4 threads times
                // 50.
                c.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
                EXPECT_EQ(c.read().body, "ok");
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(server.acceptedConnections(), 200u);
}

}  // namespace
}  // namespace zarvek
