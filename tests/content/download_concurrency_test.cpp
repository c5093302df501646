#include <gtest/gtest.h>

#include <thread>

#include "base/http.h"
#include "content/engine.h"
#include "content/limiter.h"
#include "download_fixture.h"
#include "engine_fixture.h"

namespace zarvek {
namespace {

using testing::GameFolder;
using testing::manifestOf;
using testing::Rule;

// Only cancellation may end these transfers.
struct Site : testing::DownloadSite {
    std::unique_ptr<Engine> engine(const Manifest& m) {
        auto e = DownloadSite::engine(m);
        e->Stall = std::chrono::seconds(30);
        return e;
    }
};

void waitFor(const std::function<bool()>& condition) {
    while (!condition()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(DownloadConcurrency, PausingEndsEveryWorkerAndKeepsThePartialFiles) {
    Site s;
    std::vector<testing::FileSpec> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back({fmt::format("f{}", i), std::string(50000 + i, static_cast<char>('a' + i))});
        s.put(files.back().path, files.back().content);
        // Each answer sends a part and then nothing more.
        s.rule(files.back().path, Rule::stall(10000 + i));
    }
    Manifest m = manifestOf(files);
    auto e = s.engine(m);
    e->Threads = 4;
    CancelToken pause = CancelToken::make();
    std::jthread pauser([&] {
        waitFor([&] { return s.requests().size() >= 4 && e->Progress().BytesDone >= 4 * 10000; });
        pause.cancel();
    });
    auto r = e->Download(pause, m.Files);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().hasKind(ErrorKind::Cancelled));
    EXPECT_EQ(s.requests().size(), 4u);  // no task is handed out after the pause
    std::int64_t held = e->PartBytes(m.Files);
    EXPECT_EQ(held, 10000 + 10001 + 10002 + 10003);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(s.game.exists(files[static_cast<std::size_t>(i)].path));
    }

    // The next job resumes from the partial files.
    for (const auto& f : files) {
        s.normal(f.path);
    }
    auto next = s.engine(m);
    next->Threads = 4;
    ASSERT_TRUE(next->Download(CancelToken::none(), m.Files));
    for (const auto& f : files) {
        EXPECT_EQ(s.game.read(f.path), f.content);
    }
    int resumed = 0;
    for (const auto& req : s.requests()) {
        resumed += req.range.has_value();
    }
    EXPECT_EQ(resumed, 4);
}

TEST(DownloadConcurrency, TheFirstFailureStopsTheOtherTransfers) {
    Site s;
    std::vector<testing::FileSpec> files = {{"stalls", std::string(90000, 's')},
                                            {"gone", std::string(100, 'g')}};
    s.put("stalls", files[0].content);
    s.rule("stalls", Rule::stall(100));
    s.put("gone", files[1].content);
    Manifest m = manifestOf(files);
    auto e = s.engine(m);
    e->Threads = 2;
    e->Backoff = std::chrono::milliseconds(5);  // room for the big one to start before "gone" gives up
    e->MaxBackoff = std::chrono::milliseconds(50);
    std::jthread breaker([&] {
        waitFor([&] { return e->PartBytes({m.Files[0]}) == 100; });
        s.rule("gone", Rule::answer(404));
    });
    // "gone" is smaller and goes first: its answers break off until the big one is under way, then it
    // turns out missing.
    s.rule("gone", Rule::cut(0));
    auto r = e->Download(CancelToken::none(), m.Files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "gone: файла нет на сервере (ответ 404)");
    EXPECT_EQ(s.game.read(".zarvek/tmp/" + m.Files[0].Hash + ".part"), std::string(100, 's'));
}

TEST(DownloadConcurrency, ADownloadCancelledBeforeItStartsSendsNothingAndKeepsThePartial) {
    Site s;
    std::string content(1 << 20, 'p');
    Manifest m = manifestOf({{"big", content}});
    s.put("big", content);
    s.game.write(".zarvek/tmp/" + m.Files[0].Hash + ".part", content.substr(0, 300000));
    auto e = s.engine(m);
    CancelToken pause = CancelToken::make();
    pause.cancel();
    auto r = e->Download(pause, m.Files);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().hasKind(ErrorKind::Cancelled));
    EXPECT_TRUE(s.requests().empty());
    EXPECT_EQ(e->PartBytes(m.Files), 300000);
}

TEST(DownloadConcurrency, AllWorkersTogetherStayUnderTheSharedSpeedLimit) {
    Site s;
    std::vector<testing::FileSpec> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(
            {fmt::format("f{}", i), testing::patternBytes(512 * 1024, static_cast<unsigned>(i + 1))});
        s.put(files.back().path, files.back().content);
    }
    Manifest m = manifestOf(files);
    Limiter limiter;
    limiter.SetRate(16.0 * 1024 * 1024);
    auto e = s.engine(m);
    e->Threads = 4;
    e->Limit = &limiter;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    auto took = std::chrono::steady_clock::now() - start;
    // 2 MiB at 16 MiB/s take 125 ms whatever the number of workers; the bucket fills only while time
    // passes, so the last blocks in flight (4 x 32 KiB, 8 ms) are all it can shave off.
    EXPECT_GE(took, std::chrono::milliseconds(115));
    for (const auto& f : files) {
        EXPECT_EQ(s.game.read(f.path), f.content);
    }
}

}  // namespace
}  // namespace zarvek
