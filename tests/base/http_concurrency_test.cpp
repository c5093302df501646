/*
 * Exercises one HttpClient under threads: cancellation from another thread, a shared connection
 * pool, and time limits while a body is still arriving. Each test serves files from a local
 * TestSite, whose stall rule sends part of a body and then holds it, so that the tests can act at
 * a known point of a transfer. waitStalled must return before a test cancels or releases, or the
 * event could come before the body has started.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/http.h"
#include "support/http_fetch.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using devsite::Rule;
using testing::getAll;
using testing::patternBytes;
using testing::TestSite;

struct Streamed {
    // Starts out as a failure, so a test that never reaches the client cannot pass as a success.
    Result<HttpResponseHead> head = fail("not run");
    std::string body;
};

// Both handlers accept everything, so an error in the returned head comes from the exchange and
// not from the caller. The body keeps what arrived before a failure.
Streamed streamAll(HttpClient& client, const HttpRequest& request) {
    Streamed s;
    s.head = client.stream(
        request, [](const HttpResponseHead&) -> Status { return {}; },
        [&](std::string_view block) -> Status {
            s.body.append(block);
            return {};
        });
    return s;
}

HttpRequest requestFor(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

TEST(HttpClientConcurrency, CancellingMidBodyEndsTheExchangePromptlyWithTheCancelledKind) {
    TestSite site;
    site.write("slow.bin", patternBytes(100000));
    site.rule("/slow.bin", Rule::stall(5000));
    HttpClient client;
    HttpRequest r = requestFor(site.url("/slow.bin"));
    r.cancel = CancelToken::make();
    // Written by the canceller thread and read only after join(), which orders the two accesses
    // without a lock.
    SteadyTime cancelledAt{};
    std::thread canceller([&] {
        ASSERT_TRUE(site.waitStalled(1));
        std::this_thread::sleep_for(50ms);  // let the client settle into waiting for more bytes
        cancelledAt = std::chrono::steady_clock::now();
        r.cancel.cancel();
    });
    auto s = streamAll(client, r);
    // Read before join(), so that waiting for the canceller thread does not count towards the
    // measured delay.
    SteadyTime returnedAt = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(s.head);
    EXPECT_TRUE(s.head.error().hasKind(ErrorKind::Cancelled)) << s.head.error().text();
    EXPECT_EQ(s.head.error().text(), "операция отменена");
    // The 5000 bytes sent before the stall still reached the body handler; cancelling does not
    // take them back.
    EXPECT_EQ(s.body.size(), 5000u);
    EXPECT_LT(returnedAt - cancelledAt, 300ms);
}

TEST(HttpClientConcurrency, TheHeaderTimeoutDoesNotBoundABodyThatIsSlowToFinish) {
    TestSite site;
    site.write("slow.bin", patternBytes(10000));
    site.rule("/slow.bin", Rule::stall(100));
    HttpOptions options;
    // The body is held for about 300 ms, three times this limit, so the transfer completes only if
    // the limit stops counting once the head has arrived.
    options.headerTimeout = 100ms;
    HttpClient client(options);
    HttpRequest r = requestFor(site.url("/slow.bin"));
    r.cancel = CancelToken::make();
    std::thread releaser([&] {
        ASSERT_TRUE(site.waitStalled(1));
        std::this_thread::sleep_for(300ms);  // three header time-outs with the body half sent
        site.release();
    });
    auto s = streamAll(client, r);
    releaser.join();
    ASSERT_TRUE(s.head) << s.head.error().text();
    EXPECT_EQ(s.body.size(), 10000u);
}

TEST(HttpClientConcurrency, ManyThreadsShareOneClientAndEachGetsItsOwnBody) {
    TestSite site;
    constexpr int kFiles = 12;
    std::vector<std::string> bodies;
    for (int i = 0; i < kFiles; ++i) {
        // Sizes run from 1000 bytes for file 0 to 408000 for file 11, all under the 1 MiB limit
        // used below. Each file gets its own pattern number, so a body delivered to the wrong
        // thread shows up.
        bodies.push_back(patternBytes(1000 + static_cast<std::size_t>(i) * 37000, static_cast<unsigned>(i)));
        site.write(fmt::format("f{}.bin", i), bodies.back());
    }
    HttpOptions options;
    options.maxIdlePerHost = 8;
    HttpClient client(options);
    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Stepping by 5 over 12 files gives the threads different starting files: thread 0
                // starts at 0, thread 3 at 15 % 12 = 3. Over 12 rounds each thread fetches every
                // file once.
                int i = (t * 5 + round) % kFiles;
                auto f = getAll(client, requestFor(site.url(fmt::format("/f{}.bin", i))), 1 << 20);
                if (!f.error && f.status == 200 && f.body == bodies[static_cast<std::size_t>(i)]) {
                    ++good;
                } else {
                    ADD_FAILURE() << "thread " << t << " file " << i << ": "
                                  << (f.error ? f.error->text() : "body differs");
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 8 threads times 12 rounds makes 96 good answers.
    EXPECT_EQ(good.load(), kThreads * kRounds);
    // No more threads than idle places: every connection goes back to the pool and is used again.
    EXPECT_LE(site.connections(), static_cast<std::size_t>(kThreads));
}

TEST(HttpClientConcurrency, AConnectionOpenedByOneThreadIsReusedByAnother) {
    TestSite site;
    site.write("a.json", "{}");
    HttpClient client;
    for (int i = 0; i < 3; ++i) {
        // Each thread is joined before the next one starts, so the requests run in sequence.
        // Connections tied to their thread would make the count three.
        std::thread([&] {
            auto f = getAll(client, requestFor(site.url("/a.json")), 100);
            EXPECT_FALSE(f.error.has_value());
        }).join();
    }
    EXPECT_EQ(site.connections(), 1u);
}

TEST(HttpClientConcurrency, OneCancellationEndsEveryStalledTransferPromptly) {
    TestSite site;
    site.write("slow.bin", patternBytes(200000));
    site.rule("/slow.bin", Rule::stall(1000));
    HttpClient client;
    CancelToken job = CancelToken::make();
    constexpr int kThreads = 6;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::optional<Error>> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HttpRequest r = requestFor(site.url("/slow.bin"));
            // Each request gets its own child token, so the single cancel() on the parent has to
            // reach all six.
            r.cancel = job.child();
            auto head = client.stream(
                r, [](const HttpResponseHead&) -> Status { return {}; },
                [](std::string_view) -> Status { return {}; });
            if (!head) {
                errors[static_cast<std::size_t>(t)] = head.error();
            }
        });
    }
    ASSERT_TRUE(site.waitStalled(kThreads));
    SteadyTime cancelledAt = std::chrono::steady_clock::now();
    job.cancel();
    for (auto& t : threads) {
        t.join();
    }
    // Measured after all the joins, so the bound holds for the slowest of the six threads.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 500ms);
    for (const auto& e : errors) {
        // An empty slot means that the transfer ended without an error, which would show that the
        // cancellation did not reach it.
        ASSERT_TRUE(e.has_value());
        EXPECT_TRUE(e->hasKind(ErrorKind::Cancelled)) << e->text();
    }
}

TEST(HttpClientConcurrency, CancellingFromAnotherThreadRacesSafelyWithTheEndOfTransfers) {
    // Tokens fire while their transfers finish and their connections go back to the pool; nothing may
    // touch a connection that another request already took.
    TestSite site;
    site.write("small.bin", patternBytes(20000));
    HttpClient client;
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                HttpRequest r = requestFor(site.url("/small.bin"));
                r.cancel = CancelToken::make();
                // The token is captured by value, and firing the copy cancels the request that
                // holds the original.
                std::thread canceller([token = r.cancel, i] {
                    // The delay cycles through 0, 50, up to 300 microseconds, which spreads the
                    // cancellations over different moments of the transfer and past its end.
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
                    token.cancel();
                });
                auto f = getAll(client, r, 1 << 20);
                // Joined only after the answer is in, so a late token may fire when the connection
                // is already back in the pool, which is the race being tested.
                canceller.join();
                // Either outcome is allowed, but not a mixture: a cancelled error, or the whole
                // body.
                if (f.error) {
                    EXPECT_TRUE(f.error->hasKind(ErrorKind::Cancelled)) << f.error->text();
                } else {
                    EXPECT_EQ(f.body.size(), 20000u);
                }
                ++finished;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(finished.load(), 100);
}

}  // namespace
}  // namespace zarvek
