/*
 * Checks how a new content is put together in its partial file from an old copy on disk and ranges
 * from a test server. The fixture sets up the old copy, the new content and its block map, and
 * runs one attempt at a time through a fresh sink on the same partial file, so two runs model a
 * resumed update. Failures are judged by what they leave, which must be an empty file or a correct
 * prefix. The last tests take the sink's overlapped writes and the decoding of a saved plan by
 * themselves.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "base/crypto.h"
#include "base/folder.h"
#include "base/http.h"
#include "content/block_map.h"
#include "content/engine.h"
#include "content/engine_delta.h"
#include "content/index.h"
#include "content/partial_download.h"
#include "delta_fixture.h"
#include "engine_fixture.h"
#include "support/eventually.h"

namespace zarvek {
namespace {

using testing::GameFolder;
using namespace testing::delta;
using testing::TestSite;

// An old copy in a game folder, a new content and its map on the test site, and one delta attempt at a
// time into the content's partial file.
struct Delta {
    GameFolder game;
    TestSite site;
    HttpClient client;
    std::string fresh;  // the new content
    std::string map;    // its encoded map, as served

    // Serves the new content under the same path and its map beside it with .zmap added. The tmp
    // folder has to exist before a sink opens the partial file. The check is an EXPECT because
    // gtest's fatal assertions cannot be used in a constructor.
    Delta(const std::string& old, std::string content) : fresh(std::move(content)) {
        game.write(std::string(kPath), old);
        site.write("files/" + std::string(kPath), fresh);
        map = EncodeBlockMap(BlockMapOf(fresh, kBlock));
        site.write("files/" + std::string(kPath) + ".zmap", map);
        EXPECT_TRUE(createFoldersBelow(game.dir, tmpDir(game.dir)));
    }

    // Computed afresh on each call from fresh and map. A test that replaces map after taking a job
    // has to set mapHash itself, or the map fails on its hash first.
    DeltaJob job() const {
        DeltaJob j;
        j.dir = game.dir;
        j.oldPath = std::string(kPath);
        j.size = static_cast<std::int64_t>(fresh.size());
        j.hash = sha256Hex(fresh);
        j.mapHash = sha256Hex(map);
        j.fileURL = site.url("/files/" + std::string(kPath));
        j.blockSize = kBlock;
        return j;
    }
    std::filesystem::path partial() const { return tmpDir(game.dir) / (sha256Hex(fresh) + ".part"); }

    struct Outcome {
        Status status;
        Status finished;  // the sink's verdict after a complete fill
        DeltaReport report;
        // counted gets running totals, so its last value after a full fill is the content's size;
        // received gets increments, the map's bytes among them.
        std::vector<std::int64_t> counted;
        std::int64_t received = 0;
    };
    // Runs one attempt: a new sink opens the partial file, keeping bytes already in it, and
    // fillFromOldCopy fills the rest while the hooks record into out. custom replaces the standard
    // job for tests that spoil it. The hooks capture out by reference, so they must not outlive
    // this call.
    Outcome fill(const CancelToken& cancel = CancelToken::none(), const DeltaJob* custom = nullptr) {
        Outcome out;
        DeltaJob j = custom != nullptr ? *custom : job();
        PartialFileSink sink(game.dir, partial(), j.size, j.hash);
        EXPECT_TRUE(sink.open(CancelToken::none()));
        DeltaHooks hooks;
        hooks.client = &client;
        hooks.counted = [&](std::int64_t n) { out.counted.push_back(n); };
        hooks.received = [&](std::int64_t n, const CancelToken&) -> Status {
            out.received += n;
            return {};
        };
        out.status = fillFromOldCopy(cancel, j, hooks, sink, &out.report);
        // finish is called only after a successful fill. After a failed one finished is a default
        // Status and says nothing, so status has to be looked at first.
        out.finished = out.status ? sink.finish() : Status{};
        return out;
    }
    std::string partialContent() const { return testing::readAll(partial()); }

    // The fill succeeded, the sink took its result, and the partial file holds exactly the new content.
    ::testing::AssertionResult filled(const Outcome& out) const {
        if (!out.status) {
            return ::testing::AssertionFailure() << "the fill failed: " << out.status.error().text();
        }
        if (!out.finished) {
            return ::testing::AssertionFailure() << "the sink refused it: " << out.finished.error().text();
        }
        if (partialContent() != fresh) {
            return ::testing::AssertionFailure() << "the partial file is not the new content";
        }
        return ::testing::AssertionSuccess();
    }
};

struct Change {
    const char* name;
    std::string (*make)(const std::string& old);
};

TEST(DeltaFill, ReusesWhatTheOldCopyHoldsAndFetchesOnlyTheRest) {
    const std::vector<Change> changes = {
        {"content moved by an insertion near the start",
         [](const std::string& o) { return o.substr(0, 1500) + randomBytes(3000, 1) + o.substr(1500); }},
        {"a deletion near the end",
         [](const std::string& o) { return o.substr(0, 50000) + o.substr(53000); }},
        {"a file that became shorter", [](const std::string& o) { return o.substr(0, 40000); }},
        {"a file that became longer", [](const std::string& o) { return o + randomBytes(10000, 2); }},
        {"a few bytes changed in the middle",
         [](const std::string& o) {
             std::string n = o;
             // Flipping one bit makes the byte differ whatever its value was. The two places lie
             // 15000 bytes apart, so they spoil separate blocks and leave reusable ones between
             // them.
             n[30000] = static_cast<char>(n[30000] ^ 1);
             n[45000] = static_cast<char>(n[45000] ^ 1);
             return n;
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const std::string fresh = c.make(oldContent());
        Delta d(oldContent(), fresh);
        auto out = d.fill();
        ASSERT_TRUE(d.filled(out));
        EXPECT_TRUE(out.report.scanned);
        EXPECT_FALSE(out.report.wholeBody);
        EXPECT_EQ(out.report.reused + out.report.toFetch, static_cast<std::int64_t>(fresh.size()));
        // Only what the plan leaves is fetched: a changed stretch costs at most the blocks it touches.
        const std::int64_t served = servedBytes(d.site, static_cast<std::int64_t>(fresh.size()));
        EXPECT_EQ(served, out.report.toFetch);
        // 10000 is the longest stretch of new bytes in these cases, the one appended; the six
        // blocks allow for partly changed blocks at the edges.
        EXPECT_LE(served, 6 * kBlock + 10000);
        EXPECT_EQ(out.received, served + static_cast<std::int64_t>(d.map.size()));
        // The old copy is only read.
        EXPECT_EQ(d.game.read(std::string(kPath)), oldContent());
    }
}

TEST(DeltaFill, ReusedBytesCountAsDoneFromTheStart) {
    const std::string fresh =
        oldContent().substr(0, 20000) + randomBytes(2000, 3) + oldContent().substr(22000);
    Delta d(oldContent(), fresh);
    auto out = d.fill();
    ASSERT_TRUE(out.status) << out.status.error().text();
    ASSERT_FALSE(out.counted.empty());
    // Before anything was copied or fetched, the reused bytes are already counted: what is left to count
    // is what will be fetched.
    EXPECT_EQ(out.counted.front(), out.report.reused);
    EXPECT_EQ(out.counted.back(), static_cast<std::int64_t>(fresh.size()));
    EXPECT_TRUE(std::is_sorted(out.counted.begin(), out.counted.end()));
}

TEST(DeltaFill, AnUnusableMapOrOldCopyLeavesTheWholeFileToThePlainDownload) {
    struct Case {
        const char* name;
        void (*spoil)(Delta& d, DeltaJob& j);
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a map that differs from the manifest's hash",
         [](Delta& d, DeltaJob&) { d.site.write("files/" + std::string(kPath) + ".zmap", d.map + "x"); },
         "карта блоков не совпала с манифестом"},
        {"a missing map",
         [](Delta& d, DeltaJob&) { std::filesystem::remove(d.site.root() / "files/models/gta3.img.zmap"); },
         "карта блоков не получена"},
        {"a map of another block size",
         [](Delta& d, DeltaJob& j) {
             // The job gets the new map's hash too, so the map passes the hash check and is
             // refused for its block size.
             d.map = EncodeBlockMap(BlockMapOf(d.fresh, 2 * kBlock));
             d.site.write("files/" + std::string(kPath) + ".zmap", d.map);
             j.mapHash = sha256Hex(d.map);
         },
         "карта блоков повреждена"},
        {"an old copy that is a different file entirely",
         [](Delta& d, DeltaJob&) { d.game.write(std::string(kPath), randomBytes(oldContent().size(), 99)); },
         "в старой копии нет подходящих частей"},
        {"an old copy that is gone", [](Delta& d, DeltaJob&) { std::filesystem::remove(d.game.dir / kPath); },
         "старая копия недоступна"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Apart from the four bytes of the tail the old copy holds everything, so a refusal is the
        // doing of the spoiling alone.
        const std::string fresh = oldContent() + "tail";
        Delta d(oldContent(), fresh);
        DeltaJob j = d.job();
        c.spoil(d, j);
        auto out = d.fill(CancelToken::none(), &j);
        ASSERT_FALSE(out.status);
        EXPECT_NE(out.status.error().text().find(c.reason), std::string::npos) << out.status.error().text();
        // The refusal comes before any of the file is requested and leaves the sink's file empty,
        // so a plain download can start from zero.
        EXPECT_TRUE(rangeStarts(d.site).empty());
        EXPECT_EQ(std::filesystem::file_size(d.partial()), 0u);
    }
}

TEST(DeltaFill, AnOldCopyReachedThroughALinkIsNotRead) {
    const std::string fresh = oldContent() + "tail";
    Delta d(oldContent(), fresh);
    std::filesystem::path outside = d.game.tmp / "outside";
    std::filesystem::create_directories(outside);
    // The copy behind the link has the right bytes; being reached through a link is the only thing
    // wrong with it.
    d.game.tmp.write("outside/gta3.img", oldContent());
    std::filesystem::remove_all(d.game.dir / "models");
    std::error_code ec;
    std::filesystem::create_directory_symlink(outside, d.game.dir / "models", ec);
    if (ec) {
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    auto out = d.fill();
    ASSERT_FALSE(out.status);
    EXPECT_NE(out.status.error().text().find("старая копия недоступна"), std::string::npos);
    // The old copy is checked before the map is requested, so an unusable one costs no traffic at
    // all.
    EXPECT_EQ(d.site.requests().size(), 0u);
}

TEST(DeltaFill, APartialFileContinuesFromItsLength) {
    const std::string fresh = oldContent().substr(0, 5000) + randomBytes(4000, 4) + oldContent().substr(9000);
    Delta d(oldContent(), fresh);
    // A partial file from an earlier attempt ends inside the changed stretch, in the middle of a block.
    d.game.write(d.partial().lexically_relative(d.game.dir).generic_string(), fresh.substr(0, 6100));
    auto out = d.fill();
    ASSERT_TRUE(d.filled(out));
    auto starts = rangeStarts(d.site);
    ASSERT_FALSE(starts.empty());
    // The range starts at the held length, not at a block boundary: 1100 bytes of the changed
    // stretch, 5000 to 6100, are kept.
    EXPECT_EQ(starts.front(), 6100);
    // Blocks 0 to 3 are reused and already held; every other reused byte is still ahead.
    EXPECT_EQ(out.counted.front(), 6100 + out.report.reused - 4 * kBlock);
}

TEST(DeltaFill, AServerThatIgnoresRangesIsTakenAsAPlainDownload) {
    const std::string fresh =
        oldContent().substr(0, 20000) + randomBytes(2000, 5) + oldContent().substr(22000);
    Delta d(oldContent(), fresh);
    d.site.rule("/files/" + std::string(kPath), devsite::Rule::ignoreRange());
    auto out = d.fill();
    ASSERT_TRUE(d.filled(out));
    // The answer to a range is the complete file. It is taken as such, and bytes copied earlier
    // are not counted twice.
    EXPECT_TRUE(out.report.wholeBody);
    EXPECT_EQ(out.counted.back(), static_cast<std::int64_t>(fresh.size()));
}

TEST(DeltaFill, AWrongAnswerToARangeStopsTheDeltaAndKeepsAValidPrefix) {
    const std::string fresh =
        oldContent().substr(0, 20000) + randomBytes(2000, 6) + oldContent().substr(22000);
    for (auto rule :
         {devsite::Rule::wrongContentRange(), devsite::Rule::cut(500), devsite::Rule::answer(500)}) {
        Delta d(oldContent(), fresh);
        d.site.rule("/files/" + std::string(kPath), rule);
        auto out = d.fill();
        ASSERT_FALSE(out.status);
        const std::string held = d.partialContent();
        // The first 20000 bytes are unchanged and hold 19 whole blocks, which are copied before
        // the failing request. The cut answer may add up to 500 bytes, hence a lower bound.
        EXPECT_GE(held.size(), 19u * kBlock);
        // The next attempt, delta or plain, goes on from the file's length, so whatever was kept
        // must be a prefix of the new content.
        EXPECT_EQ(held, fresh.substr(0, held.size()));
    }
}

TEST(DeltaFill, APausedUpdateResumesWithoutTheMapOrAScan) {
    const std::string fresh =
        oldContent().substr(0, 20000) + randomBytes(6000, 8) + oldContent().substr(26000);
    Delta d(oldContent(), fresh);
    d.site.rule("/files/" + std::string(kPath), devsite::Rule::stall(1000).only(1));
    CancelToken pause = CancelToken::make();
    Delta::Outcome first;
    std::thread worker([&] { first = d.fill(pause); });
    ASSERT_TRUE(d.site.waitStalled(1));
    // The run before the change is copied, then the stalled request has delivered its first bytes.
    const auto held = static_cast<std::uintmax_t>(19 * kBlock + 1000);
    // That the server has sent its 1000 bytes does not mean the sink has written them, so the test
    // waits for the file's length before it cancels.
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::file_size(d.partial()) == held; }));
    pause.cancel();
    worker.join();
    ASSERT_FALSE(first.status);
    EXPECT_TRUE(first.status.error().hasKind(ErrorKind::Cancelled));
    EXPECT_TRUE(first.report.scanned);
    d.site.release();

    auto second = d.fill();
    ASSERT_TRUE(d.filled(second));
    EXPECT_TRUE(second.report.planKept);
    EXPECT_FALSE(second.report.scanned);
    // Still one request for the map, the first attempt's: the kept plan already says which blocks
    // to reuse and which to fetch.
    EXPECT_EQ(d.site.requestCount("/files/" + std::string(kPath) + ".zmap"), 1u);
    auto starts = rangeStarts(d.site);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1], starts[0] + 1000);  // the second attempt goes on after the bytes already held
}

TEST(DeltaFill, AKeptPlanOfAnOldCopyThatChangedIsMadeAgain) {
    const std::string fresh =
        oldContent().substr(0, 20000) + randomBytes(2000, 9) + oldContent().substr(22000);
    Delta d(oldContent(), fresh);
    ASSERT_TRUE(d.fill().status);
    std::filesystem::remove(d.partial());
    // The player's copy is another one now (its size differs): the plan made from the first is refused.
    d.game.write(std::string(kPath), oldContent().substr(0, 30000));
    // The shorter copy still holds the unchanged bytes before 20000 and some after 22000, so a new
    // scan finds matches and the missing end is fetched.
    auto again = d.fill();
    ASSERT_TRUE(d.filled(again));
    EXPECT_TRUE(again.report.scanned);
    EXPECT_FALSE(again.report.planKept);
}

TEST(DeltaSink, AStretchWrittenWhileItIsHashedEndsInTheSameVerifiedFile) {
    GameFolder game;
    ASSERT_TRUE(createFoldersBelow(game.dir, tmpDir(game.dir)));
    // 300007 bytes, written as 100000, 7 and 200000, so the last stretch begins at the uneven
    // offset 100007.
    const std::string content = randomBytes(3 * 100000 + 7, 31);
    const auto size = static_cast<std::int64_t>(content.size());
    const std::filesystem::path partial = tmpDir(game.dir) / "a.part";
    {
        PartialFileSink sink(game.dir, partial, size, sha256Hex(content));
        ASSERT_TRUE(sink.open(CancelToken::none()));
        // Stretches copied from an old copy, mixed with a block that came over the network.
        ASSERT_TRUE(sink.writeOverlapped(CancelToken::none(), std::string_view(content).substr(0, 100000)));
        ASSERT_TRUE(sink.write(std::string_view(content).substr(100000, 7)));
        ASSERT_TRUE(sink.writeOverlapped(CancelToken::none(), std::string_view(content).substr(100007)));
        ASSERT_TRUE(sink.finish());
    }
    EXPECT_EQ(testing::readAll(partial), content);

    // More than the content has empties the file, as a block from the network does.
    const std::filesystem::path other = tmpDir(game.dir) / "b.part";
    // The declared size is 300006. The first 1000 bytes fit; the other 299007 bring the total to
    // 300007, one too many.
    PartialFileSink sink(game.dir, other, size - 1, sha256Hex(content));
    ASSERT_TRUE(sink.open(CancelToken::none()));
    ASSERT_TRUE(sink.writeOverlapped(CancelToken::none(), std::string_view(content).substr(0, 1000)));
    auto over = sink.writeOverlapped(CancelToken::none(), std::string_view(content).substr(1000));
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().is(errHashMismatch));
    EXPECT_EQ(sink.have(), 0);
    EXPECT_EQ(std::filesystem::file_size(other), 0u);
}

TEST(DeltaPlanFile, AHostilePlanIsRefused) {
    const std::string content = randomBytes(10 * kBlock + 10, 11);
    const BlockMap map = BlockMapOf(content, kBlock);
    const std::string mapHash = sha256Hex(EncodeBlockMap(map));
    const OldCopyStamp old{20000, 123456789};
    DeltaPlan plan;
    // Even blocks are reused, block 2 from offset 200 and block 10 from 1000; odd ones get -1,
    // which marks them as not reused. ReusedBytes is thus five whole blocks plus the 10 bytes of
    // the last.
    for (std::int64_t i = 0; i < map.blocks(); ++i) {
        plan.OldOffset.push_back(i % 2 == 0 ? i * 100 : -1);
        plan.ReusedBytes += i % 2 == 0 ? map.blockLength(i) : 0;
    }
    const std::string good = EncodeDeltaPlan(plan, mapHash, old);
    // The untouched plan must decode to the same values, or the refusals below would prove
    // nothing.
    auto decoded = DecodeDeltaPlan(good, map, mapHash, old);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->OldOffset, plan.OldOffset);
    EXPECT_EQ(decoded->ReusedBytes, plan.ReusedBytes);

    // Used on even blocks, which are reused already, so ReusedBytes still fits and only the offset
    // changes. Block 10 at 20000 - 10 = 19990 ends exactly at the old copy's end and is accepted.
    auto withOffset = [&](std::int64_t block, std::int64_t offset) {
        DeltaPlan p = plan;
        p.OldOffset[static_cast<std::size_t>(block)] = offset;
        return EncodeDeltaPlan(p, mapHash, old);
    };
    // Overwrites the 8-byte count at byte 88, lowest byte first: 1 << 30 becomes 00 00 00 40 00 00
    // 00 00 and -1 becomes eight ff bytes. The rest of the plan stays as it was.
    auto withCount = [&](std::int64_t count) {
        std::string s = good;
        for (int i = 0; i < 8; ++i) {
            s[88 + static_cast<std::size_t>(i)] =
                static_cast<char>((static_cast<std::uint64_t>(count) >> (8 * i)) & 0xff);
        }
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        OldCopyStamp stamp;
    };
    // Each case departs from the good plan or its stamp in one point. Offset 20000 - kBlock + 1
    // puts the block's end at 20001, one past the copy; -2 is negative without being the -1
    // marker; the largest int64 would overflow if a block's length were added to it.
    const std::vector<Case> cases = {
        {"empty", "", old},
        {"short header", good.substr(0, 50), old},
        {"one offset cut off", good.substr(0, good.size() - 8), old},
        {"a byte too many", good + "x", old},
        {"wrong magic", "ZPLX" + good.substr(4), old},
        {"another version", good.substr(0, 4) + std::string("\x02\0\0\0", 4) + good.substr(8), old},
        {"another map", EncodeDeltaPlan(plan, sha256Hex("other"), old), old},
        {"an old copy of another size", good, OldCopyStamp{old.size + 1, old.mtimeNanos}},
        {"an old copy of another time", good, OldCopyStamp{old.size, old.mtimeNanos + 1}},
        {"a count larger than the bytes", withCount(1 << 30), old},
        {"a negative count", withCount(-1), old},
        {"a huge count", withCount(std::numeric_limits<std::int64_t>::max()), old},
        {"a block past the old copy's end", withOffset(0, old.size - kBlock + 1), old},
        {"a negative offset", withOffset(2, -2), old},
        {"an offset far out", withOffset(4, std::numeric_limits<std::int64_t>::max()), old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeDeltaPlan(c.bytes, map, mapHash, c.stamp));
    }
    // The last block is shorter: it may lie closer to the old copy's end than a whole block.
    EXPECT_TRUE(DecodeDeltaPlan(withOffset(map.blocks() - 1, old.size - map.blockLength(map.blocks() - 1)),
                                map, mapHash, old));
}

}  // namespace
}  // namespace zarvek
