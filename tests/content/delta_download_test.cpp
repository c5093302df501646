#include <gtest/gtest.h>

#include <thread>

#include "base/crypto.h"
#include "base/file_io.h"
#include "content/block_map.h"
#include "content/engine.h"
#include "content/engine_delta.h"
#include "content/index.h"
#include "content/limiter.h"
#include "delta_fixture.h"
#include "download_fixture.h"
#include "engine_fixture.h"
#include "support/eventually.h"

namespace zarvek {
namespace {

using namespace testing::delta;

// The engine with an old copy in the game folder and a build whose big file has a map.
struct DeltaEngine {
    testing::DownloadSite s;
    std::string old;
    std::string fresh;
    std::string map;
    Manifest m;

    DeltaEngine(std::string oldContent, std::string content)
        : old(std::move(oldContent)), fresh(std::move(content)) {
        s.game.write(std::string(kPath), old);
        s.put(std::string(kPath), fresh);
        map = EncodeBlockMap(BlockMapOf(fresh, kBlock));
        s.put(std::string(kPath) + ".zmap", map);
        m = testing::manifestOf({{std::string(kPath), fresh}});
        m.Files[0].Map = sha256Hex(map);
    }
    std::unique_ptr<Engine> engine() {
        auto e = s.engine(m);
        e->DeltaBlockSize = kBlock;
        return e;
    }
    // Runs the whole download of the build with `e`; it succeeds and places exactly the new content.
    ::testing::AssertionResult updates(Engine& e) const {
        if (Status done = e.Download(CancelToken::none(), m.Files); !done) {
            return ::testing::AssertionFailure() << "the download failed: " << done.error().text();
        }
        if (s.game.read(std::string(kPath)) != fresh) {
            return ::testing::AssertionFailure() << "the placed file is not the new content";
        }
        return ::testing::AssertionSuccess();
    }
    std::int64_t served() const { return servedBytes(s.site, static_cast<std::int64_t>(fresh.size())); }
    int logged(std::string_view piece) const {
        int n = 0;
        for (const auto& line : s.game.logLines()) {
            n += line.find(piece) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

// A download on a thread of its own; the end of the scope lets a stalled answer go and waits for it, so
// that a failed expectation cannot leave the download running.
struct Background {
    testing::DownloadSite& s;
    Status result;
    std::thread thread;
    Background(testing::DownloadSite& site, Engine& e, const CancelToken& cancel,
               const std::vector<MFile>& files)
        : s(site), thread([this, &e, cancel, files] { result = e.Download(cancel, files); }) {}
    Status finish() {
        s.site.release();
        if (thread.joinable()) {
            thread.join();
        }
        return result;
    }
    ~Background() { (void)finish(); }  // the result was taken, or the test failed already
};

// Pauses an update of `d` once the stalled answer's first bytes are in the partial file, after the run
// reused from the old copy. The pause ends the download as cancelled and keeps the partial file, which
// counts for the disk space still needed.
void pauseAfterTheReusedRun(DeltaEngine& d) {
    d.s.rule(std::string(kPath), devsite::Rule::stall(100).only(1));
    CancelToken pause = CancelToken::make();
    auto e = d.engine();
    Background job(d.s, *e, pause, d.m.Files);
    ASSERT_TRUE(d.s.site.waitStalled(1));
    ASSERT_TRUE(testing::eventually([&] { return e->PartBytes(d.m.Files) == 19 * kBlock + 100; },
                                    std::chrono::seconds(10)));
    pause.cancel();
    Status result = job.finish();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().hasKind(ErrorKind::Cancelled)) << result.error().text();
    EXPECT_EQ(e->PartBytes(d.m.Files), 19 * kBlock + 100);
}

std::string changedInTheMiddle() {
    return oldContent().substr(0, 20000) + randomBytes(3000, 21) + oldContent().substr(23000);
}

TEST(DeltaDownload, AnUpdateFetchesOnlyWhatChangedAndPlacesTheWholeFile) {
    DeltaEngine d(oldContent(), changedInTheMiddle());
    auto e = d.engine();
    ASSERT_TRUE(d.updates(*e));
    EXPECT_EQ(LoadIndex(d.s.game.dir).Files.at(std::string(kPath)).Hash, sha256Hex(d.fresh));
    // The changed stretch and the blocks it touches, nothing more, and the map once.
    EXPECT_LE(d.served(), 3000 + 2 * kBlock);
    EXPECT_GE(d.served(), 3000);
    EXPECT_EQ(d.s.site.requestCount("/files/" + std::string(kPath) + ".zmap"), 1u);
    EXPECT_EQ(e->netBytes(), d.served() + static_cast<std::int64_t>(d.map.size()));
    Progress p = e->Progress();
    EXPECT_EQ(p.BytesDone, p.BytesTotal);
    EXPECT_EQ(p.FilesDone, 1);
    EXPECT_EQ(d.logged("по частям: из старой копии"), 1);
    // The kept map and plan leave with the placed file.
    EXPECT_FALSE(std::filesystem::exists(keptPlanPath(d.s.game.dir, sha256Hex(d.fresh))));
    EXPECT_FALSE(std::filesystem::exists(keptMapPath(d.s.game.dir, sha256Hex(d.fresh))));
}

TEST(DeltaDownload, WithoutAUsableMapOrOldCopyTheWholeFileIsDownloaded) {
    struct Case {
        const char* name;
        void (*spoil)(DeltaEngine& d);
        bool mapAsked;
    };
    const std::vector<Case> cases = {
        {"a map that differs from the manifest's hash",
         [](DeltaEngine& d) { d.s.put(std::string(kPath) + ".zmap", d.map + "x"); }, true},
        {"a missing map",
         [](DeltaEngine& d) { std::filesystem::remove(d.s.site.root() / "files/models/gta3.img.zmap"); },
         true},
        {"an old copy that is a different file entirely",
         [](DeltaEngine& d) { d.s.game.write(std::string(kPath), randomBytes(oldContent().size(), 77)); },
         true},
        {"no old copy", [](DeltaEngine& d) { std::filesystem::remove(d.s.game.dir / kPath); }, false},
        {"a build without a map", [](DeltaEngine& d) { d.m.Files[0].Map.clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeltaEngine d(oldContent(), changedInTheMiddle());
        c.spoil(d);
        auto e = d.engine();
        ASSERT_TRUE(d.updates(*e));
        auto asked = d.s.requestsFor(std::string(kPath));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_FALSE(asked[0].range);
        EXPECT_EQ(d.s.site.requestCount("/files/" + std::string(kPath) + ".zmap"), c.mapAsked ? 1u : 0u);
        EXPECT_EQ(d.logged("файл скачивается целиком"), c.mapAsked ? 1 : 0);
    }
}

TEST(DeltaDownload, AServerThatIgnoresRangesStillGivesTheRightFile) {
    DeltaEngine d(oldContent(), changedInTheMiddle());
    d.s.rule(std::string(kPath), devsite::Rule::ignoreRange());
    auto e = d.engine();
    ASSERT_TRUE(d.updates(*e));
    EXPECT_EQ(d.s.requestsFor(std::string(kPath)).size(), 1u);
    EXPECT_EQ(d.logged("сервер не отдаёт части файла"), 1);
    Progress p = e->Progress();
    EXPECT_EQ(p.BytesDone, p.BytesTotal);
}

TEST(DeltaDownload, ABrokenRangeAnswerHandsTheRestToThePlainDownload) {
    DeltaEngine d(oldContent(), changedInTheMiddle());
    d.s.rule(std::string(kPath), devsite::Rule::wrongContentRange().only(1));
    auto e = d.engine();
    ASSERT_TRUE(d.updates(*e));
    // The plain download goes on from the reused blocks already written, with a range of its own.
    auto asked = d.s.requestsFor(std::string(kPath));
    ASSERT_EQ(asked.size(), 2u);
    ASSERT_TRUE(asked[1].range);
    EXPECT_EQ(*asked[1].range, 19 * kBlock);
    EXPECT_EQ(d.logged("файл скачивается целиком"), 1);
}

TEST(DeltaDownload, ProgressCountsTheReusedBytesAsThereAndOnlyTheFetchedAsToCome) {
    DeltaEngine d(oldContent(), changedInTheMiddle());
    d.s.rule(std::string(kPath), devsite::Rule::stall(100).only(1));
    auto e = d.engine();
    Background job(d.s, *e, CancelToken::none(), d.m.Files);
    ASSERT_TRUE(d.s.site.waitStalled(1));
    // While the one fetch stalls, what is left is the changed stretch, not the whole file.
    ASSERT_TRUE(testing::eventually(
        [&] {
            Progress p = e->Progress();
            return p.BytesTotal - p.BytesDone <= 3000 + 2 * kBlock - 100 && p.BytesDone < p.BytesTotal;
        },
        std::chrono::seconds(10)));
    Status result = job.finish();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(d.s.game.read(std::string(kPath)), d.fresh);
}

TEST(DeltaDownload, APausedUpdateResumesWithoutScanningAgain) {
    DeltaEngine d(oldContent(), changedInTheMiddle());
    ASSERT_NO_FATAL_FAILURE(pauseAfterTheReusedRun(d));
    auto e = d.engine();
    ASSERT_TRUE(d.updates(*e));
    EXPECT_EQ(d.logged("по частям: из старой копии"), 1);
    EXPECT_EQ(d.logged("по частям продолжается"), 1);
    EXPECT_EQ(d.s.site.requestCount("/files/" + std::string(kPath) + ".zmap"), 1u);
    // The second run asks for what the first one left: after the bytes the stalled answer delivered.
    auto starts = rangeStarts(d.s.site);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1], starts[0] + 100);
}

TEST(DeltaDownload, TheSpeedLimitIsChargedWithFetchedBytesOnly) {
    DeltaEngine d(oldContent(), changedInTheMiddle());
    // A clock that stands still: the bucket never refills, so its debt afterwards is every byte it was
    // charged with. At a billion bytes a second the debt in nanoseconds is that byte count.
    ManualClock clock;
    Limiter limit(clock);
    limit.SetRate(1e9);
    auto e = d.engine();
    e->Limit = &limit;
    ASSERT_TRUE(d.updates(*e));
    const auto charged = static_cast<std::int64_t>(limit.reserve(0).count());
    EXPECT_NEAR(static_cast<double>(charged), static_cast<double>(e->netBytes()), 2);
    EXPECT_EQ(e->netBytes(), d.served() + static_cast<std::int64_t>(d.map.size()));
    EXPECT_LT(charged, static_cast<std::int64_t>(d.fresh.size()) / 4);
}

TEST(DeltaDownload, AnOldCopyAtAnotherPathOfTheSameContentIsReused) {
    DeltaEngine d(oldContent(), changedInTheMiddle());
    // The content is needed at two paths; only the second holds an earlier copy.
    d.m.Files.insert(d.m.Files.begin(), testing::mfile("a/copy.img", d.fresh));
    d.m.Files[0].Map = d.m.Files[1].Map;
    d.s.put("a/copy.img", d.fresh);  // fetched under the first path that needs it
    d.s.put("a/copy.img.zmap", d.map);
    auto e = d.engine();
    ASSERT_TRUE(d.updates(*e));
    EXPECT_EQ(d.s.game.read("a/copy.img"), d.fresh);
    auto fetched = rangeStarts(d.s.site, "a/copy.img");
    EXPECT_EQ(fetched.size(), 1u);
    EXPECT_EQ(d.s.site.requestCount("/files/a/copy.img.zmap"), 1u);
}

TEST(DeltaDownload, AnOldCopyChangedUnderItsKeptPlanEndsInThePlainDownloadNotInAMismatch) {
    DeltaEngine d(oldContent(), changedInTheMiddle());
    ASSERT_NO_FATAL_FAILURE(pauseAfterTheReusedRun(d));
    // The player's copy changes behind the plan's back: same size, same time, other bytes where the plan
    // still means to copy from.
    const std::filesystem::path old = d.s.game.dir / kPath;
    const auto before = fileInfo(old, Links::Follow);
    ASSERT_TRUE(before);
    const auto when = std::filesystem::last_write_time(old);
    std::string changed = d.old;
    changed[40000] = static_cast<char>(changed[40000] ^ 0x5a);
    d.s.game.write(std::string(kPath), changed);
    std::filesystem::last_write_time(old, when);
    const auto after = fileInfo(old, Links::Follow);
    ASSERT_TRUE(after);
    if (after->mtimeNanos != before->mtimeNanos) {
        GTEST_SKIP() << "this file system does not take back a modification time to the nanosecond";
    }

    auto e = d.engine();
    Status resumed = e->Download(CancelToken::none(), d.m.Files);
    ASSERT_TRUE(resumed) << resumed.error().text();
    EXPECT_EQ(d.s.game.read(std::string(kPath)), d.fresh);
    EXPECT_EQ(d.logged("по частям продолжается"), 1);
    EXPECT_EQ(d.logged("файл скачивается целиком"), 1);
}

}  // namespace
}  // namespace zarvek
