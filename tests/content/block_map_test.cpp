#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "base/cancel.h"
#include "base/crypto.h"
#include "content/block_map.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) {
        c = static_cast<char>(rng() & 0xff);
    }
    return out;
}

std::string errorText(const auto& r) {
    return r ? std::string("<ok>") : r.error().text();
}

TEST(BlockMapTest, block_size_grows_past_one_gibibyte_so_the_map_stays_small) {
    const std::int64_t GiB = std::int64_t{1} << 30;
    struct Row {
        std::int64_t size, blockSize;
    };
    for (const Row row : {Row{0, 64 << 10}, Row{1, 64 << 10}, Row{GiB, 64 << 10}, Row{GiB + 1, 128 << 10},
                          Row{2 * GiB, 128 << 10}, Row{3 * GiB, 256 << 10}, Row{40 * GiB, 4 << 20}}) {
        EXPECT_EQ(BlockSizeFor(row.size), row.blockSize) << row.size;
        // Under 1 % of the file wherever a map is made.
        if (row.size >= kDeltaMinSize) {
            EXPECT_LT(MaxBlockMapBytes(row.size) * 100, row.size) << row.size;
        }
    }
}

TEST(BlockMapTest, rolling_the_sum_gives_the_sum_of_the_new_window) {
    const std::string data = randomBytes(5000, 1);
    const std::size_t window = 300;
    RollingSum sum;
    sum.reset(reinterpret_cast<const std::uint8_t*>(data.data()), window);
    for (std::size_t at = 0; at + window < data.size(); ++at) {
        ASSERT_EQ(sum.value(), rollingSumOf(std::string_view(data).substr(at, window))) << at;
        sum.roll(static_cast<std::uint8_t>(data[at]), static_cast<std::uint8_t>(data[at + window]));
    }
}

TEST(BlockMapTest, a_map_survives_encoding_and_matches_the_one_built_from_the_file) {
    TempDir dir;
    for (std::size_t size : {0u, 1u, 64u, 1000u, 4096u}) {
        const std::string data = randomBytes(size, static_cast<unsigned>(size));
        const BlockMap map = BlockMapOf(data, 64);
        EXPECT_EQ(map.blocks(), static_cast<std::int64_t>((size + 63) / 64));
        const std::string encoded = EncodeBlockMap(map);
        EXPECT_EQ(static_cast<std::int64_t>(encoded.size()),
                  MaxBlockMapBytes(static_cast<std::int64_t>(size), 64));
        auto decoded = DecodeBlockMap(encoded, static_cast<std::int64_t>(size), 64);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(*decoded, map);

        const auto path = dir.write("f" + std::to_string(size), data);
        std::string whole;
        auto built = BuildBlockMap(CancelToken::none(), path, 64, &whole);
        ASSERT_TRUE(built) << built.error().text();
        EXPECT_EQ(*built, map);
        EXPECT_EQ(whole, sha256Hex(data));
        if (size > 0) {
            Sha256 sha;
            sha.update(std::string_view(data).substr(0, std::min<std::size_t>(64, size)));
            EXPECT_EQ(map.Strong[0], sha.finish());
        }
    }
    // The default block size is the one BlockSizeFor gives.
    EXPECT_EQ(BlockMapOf("abc").BlockSize, BlockSizeFor(3));
    auto decoded = DecodeBlockMap(EncodeBlockMap(BlockMapOf("abc")), 3);
    ASSERT_TRUE(decoded) << decoded.error().text();
}

void putU64At(std::string& s, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

TEST(BlockMapTest, hostile_maps_are_refused_before_anything_is_allocated) {
    const std::string good = EncodeBlockMap(BlockMapOf(randomBytes(1000, 7), 64));
    struct Row {
        const char* name;
        std::string bytes;
        std::int64_t fileSize = 1000;
        std::int64_t blockSize = 64;
    };
    std::vector<Row> rows;
    rows.push_back({"empty", ""});
    rows.push_back({"short header", good.substr(0, 20)});
    rows.push_back({"a web page", "<html><body>Not found</body></html>" + std::string(40, ' ')});
    {
        std::string s = good;
        s[4] = 2;
        rows.push_back({"another version", s});
    }
    rows.push_back({"file size differs from the manifest", good, 999});
    rows.push_back({"negative expected size", good, -1});
    rows.push_back({"block size other than expected", good, 1000, 128});
    rows.push_back({"block size other than the default", good, 1000, 0});
    {
        std::string s = good;
        putU64At(s, 24, 17);
        rows.push_back({"count one more than the size needs", s});
    }
    rows.push_back({"entries cut short", good.substr(0, good.size() - 1)});
    rows.push_back({"an entry too many", good + std::string(36, '\0')});
    rows.push_back({"a trailing byte", good + "x"});
    {
        // A count that agrees with the header's sizes but would need exabytes of entries.
        const std::int64_t huge = std::int64_t{1} << 62;
        std::string s = good.substr(0, 32);
        putU64At(s, 8, static_cast<std::uint64_t>(huge));
        putU64At(s, 16, 1);
        putU64At(s, 24, static_cast<std::uint64_t>(huge));
        rows.push_back({"count that does not fit the bytes", s, huge, 1});
        std::string wrapped = s;
        // count * 36 wraps around to a small number in 64 bits
        const std::uint64_t wraps = (~std::uint64_t{0} / 36) + 1;
        putU64At(wrapped, 8, wraps);
        putU64At(wrapped, 24, wraps);
        rows.push_back({"count whose byte length overflows", wrapped, static_cast<std::int64_t>(wraps), 1});
    }
    for (const auto& row : rows) {
        auto decoded = DecodeBlockMap(row.bytes, row.fileSize, row.blockSize);
        EXPECT_FALSE(decoded) << row.name;
        if (!decoded) {
            EXPECT_NE(decoded.error().text().find("карта блоков"), std::string::npos)
                << decoded.error().text();
        }
    }
    EXPECT_TRUE(DecodeBlockMap(good, 1000, 64)) << "the unchanged map";
}

TEST(BlockMapTest, missing_runs_merge_adjacent_blocks_in_file_order) {
    BlockMap map = BlockMapOf(randomBytes(1000, 3), 100);  // 10 blocks
    struct Row {
        std::vector<std::int64_t> offsets;
        std::vector<ByteRange> runs;
    };
    const std::int64_t f = 0;  // any found offset
    const std::int64_t m = -1;
    for (const Row& row :
         {Row{{f, f, f, f, f, f, f, f, f, f}, {}}, Row{{m, m, m, m, m, m, m, m, m, m}, {{0, 1000}}},
          Row{{m, f, m, m, f, f, f, f, f, m}, {{0, 100}, {200, 400}, {900, 1000}}}}) {
        DeltaPlan plan;
        plan.OldOffset = row.offsets;
        EXPECT_EQ(MissingRuns(map, plan), row.runs);
    }
    // The short last block ends the run at the file's end.
    BlockMap shortTail = BlockMapOf(randomBytes(950, 3), 100);
    DeltaPlan plan;
    plan.OldOffset.assign(10, 0);
    plan.OldOffset[9] = -1;
    EXPECT_EQ(MissingRuns(shortTail, plan), (std::vector<ByteRange>{{900, 950}}));
}

struct ScanCase {
    const char* name;
    std::string oldCopy;
    std::string newFile;
};

constexpr std::int64_t kBlock = 256;

std::vector<ScanCase> scanCases() {
    const std::string base = randomBytes(64 * 1024 + 100, 11);  // a short last block
    const std::string other = randomBytes(64 * 1024 + 100, 12);
    const std::string insertion = randomBytes(100, 13);
    const std::string even = base.substr(0, 64 * 1024);  // whole blocks only
    std::vector<ScanCase> cases;
    cases.push_back({"identical", base, base});
    cases.push_back({"insertion near the start", base, base.substr(0, 1000) + insertion + base.substr(1000)});
    cases.push_back({"deletion near the end", base,
                     base.substr(0, base.size() - 2000) + base.substr(base.size() - 1700)});
    cases.push_back({"became shorter", base, base.substr(0, base.size() - 777)});
    cases.push_back({"became longer", base, base + randomBytes(1000, 14)});
    cases.push_back({"moved halves", even, even.substr(32 * 1024 + 37) + even.substr(0, 32 * 1024 + 37)});
    cases.push_back({"entirely different", base, other});
    {
        // Blocks of equal content, many in the new file and once in the old copy (after the block that
        // ends in it, since a found block is skipped whole): each is found.
        const std::string zeros(kBlock * 20, '\0');
        const std::string middle = base.substr(0, 3000);
        cases.push_back({"repeated blocks", middle + zeros.substr(0, 2 * kBlock),
                         zeros + middle + zeros.substr(0, kBlock * 5)});
    }
    cases.push_back({"empty old copy", "", base});
    cases.push_back({"old copy shorter than a block", base.substr(0, 100), base});
    cases.push_back({"new file shorter than a block", base, base.substr(0, 100)});
    {
        // Changes in several places, one at a block boundary.
        std::string changed = base;
        for (std::size_t at : {300u, 5 * 256u, 20000u, 50001u}) {
            changed[at] = static_cast<char>(changed[at] ^ 0x5a);
        }
        cases.push_back({"bytes changed in place", base, changed});
    }
    return cases;
}

// The blocks of the new file whose content is anywhere in the old copy: what a perfect scan finds. The
// short last block is looked for only where the scan looks for it, at the old copy's end or where it was.
std::vector<bool> findable(const ScanCase& c, const BlockMap& map) {
    std::vector<bool> out(static_cast<std::size_t>(map.blocks()));
    for (std::int64_t i = 0; i < map.blocks(); ++i) {
        const std::string_view block =
            std::string_view(c.newFile).substr(map.blockOffset(i), map.blockLength(i));
        if (map.blockLength(i) == map.BlockSize) {
            out[i] = c.oldCopy.find(block) != std::string::npos;
        } else {
            const std::size_t n = block.size();
            out[i] =
                (c.oldCopy.size() >= n && c.oldCopy.compare(c.oldCopy.size() - n, n, block) == 0) ||
                c.oldCopy.substr(std::min<std::size_t>(map.blockOffset(i), c.oldCopy.size()), n) == block;
        }
    }
    return out;
}

TEST(BlockMapTest, the_scan_finds_every_block_the_old_copy_still_holds) {
    TempDir dir;
    for (const auto& c : scanCases()) {
        const BlockMap map = BlockMapOf(c.newFile, kBlock);
        const auto expected = findable(c, map);
        const auto path = dir.write("old", c.oldCopy);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", threads " << threads);
            auto file = File::openRead(path);
            ASSERT_TRUE(file);
            std::int64_t heard = 0;
            // A small window makes the scan refill its buffer many times inside each segment.
            auto plan = ScanOldCopy(
                CancelToken::none(), *file, map, [&](std::int64_t n) { heard += n; },
                ScanOptions{threads, 1000});
            ASSERT_TRUE(plan) << plan.error().text();
            ASSERT_EQ(plan->OldOffset.size(), static_cast<std::size_t>(map.blocks()));
            std::int64_t reused = 0;
            for (std::int64_t i = 0; i < map.blocks(); ++i) {
                const std::int64_t at = plan->OldOffset[i];
                EXPECT_EQ(at >= 0, expected[i]) << "block " << i;
                if (at >= 0) {
                    reused += map.blockLength(i);
                    ASSERT_LE(at + map.blockLength(i), static_cast<std::int64_t>(c.oldCopy.size()));
                    EXPECT_EQ(c.oldCopy.substr(at, map.blockLength(i)),
                              c.newFile.substr(map.blockOffset(i), map.blockLength(i)))
                        << "block " << i << " found at " << at;
                }
            }
            EXPECT_EQ(plan->ReusedBytes, reused);
            // Every byte of the old copy is read once the map has blocks a window can slide over.
            if (map.blocks() > 0 && map.blockLength(0) == kBlock && std::ssize(c.oldCopy) >= kBlock) {
                EXPECT_GE(heard, std::ssize(c.oldCopy));
            }
            std::int64_t missing = 0;
            for (const auto& run : MissingRuns(map, *plan)) {
                missing += run.End - run.Begin;
            }
            EXPECT_EQ(missing + reused, map.FileSize);
        }
    }
}

TEST(BlockMapTest, a_scan_reuses_most_of_a_file_with_an_insertion_and_a_deletion) {
    // The figures the update of a big archive relies on, on a small scale: only the blocks touched by an
    // edit are fetched.
    TempDir dir;
    const auto cases = scanCases();
    struct Row {
        const char* name;
        std::int64_t maxMissingBlocks;
    };
    for (const Row row : {Row{"identical", 0}, Row{"insertion near the start", 2},
                          Row{"deletion near the end", 2}, Row{"became shorter", 1}, Row{"became longer", 5},
                          Row{"moved halves", 1}, Row{"bytes changed in place", 4}}) {
        const auto& c = *std::find_if(cases.begin(), cases.end(), [&](const ScanCase& x) {
            return std::string_view(x.name) == row.name;
        });
        const BlockMap map = BlockMapOf(c.newFile, kBlock);
        auto file = File::openRead(dir.write("old", c.oldCopy));
        ASSERT_TRUE(file);
        auto plan = ScanOldCopy(CancelToken::none(), *file, map, {}, ScanOptions{2, 4096});
        ASSERT_TRUE(plan) << plan.error().text();
        const auto missing = std::count(plan->OldOffset.begin(), plan->OldOffset.end(), -1);
        EXPECT_LE(missing, row.maxMissingBlocks) << row.name;
    }
}

TEST(BlockMapTest, a_cancelled_scan_stops_with_the_cancellation) {
    TempDir dir;
    const std::string data = randomBytes(100000, 5);
    const BlockMap map = BlockMapOf(data, kBlock);
    auto file = File::openRead(dir.write("old", data));
    ASSERT_TRUE(file);
    auto cancel = CancelToken::make();
    cancel.cancel();
    auto plan = ScanOldCopy(cancel, *file, map);
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().hasKind(ErrorKind::Cancelled)) << errorText(plan);
}

TEST(BlockMapTest, blocks_larger_than_the_old_copy_are_not_read_into_memory) {
    TempDir dir;
    auto file = File::openRead(dir.write("old", randomBytes(5000, 4)));
    ASSERT_TRUE(file);
    // Two blocks of a terabyte, the last one byte short: no place in a 5000-byte copy can hold either.
    BlockMap map;
    map.BlockSize = std::int64_t{1} << 40;
    map.FileSize = 2 * map.BlockSize - 1;
    map.Weak.assign(2, 0);
    map.Strong.assign(2, {});
    auto plan = ScanOldCopy(CancelToken::none(), *file, map);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->OldOffset, (std::vector<std::int64_t>{-1, -1}));
    EXPECT_EQ(plan->ReusedBytes, 0);
}

TEST(BlockMapTest, an_old_copy_that_cannot_be_read_fails_the_scan_with_the_reason) {
    TempDir dir;
    const std::string data = randomBytes(100000, 6);
    const auto path = dir.write("old", data);
    // Opened for writing only: every read fails.
    auto file = File::openAppend(path, 0644);
    ASSERT_TRUE(file);
    for (int threads : {1, 3}) {
        auto plan =
            ScanOldCopy(CancelToken::none(), *file, BlockMapOf(data, kBlock), {}, ScanOptions{threads, 4096});
        ASSERT_FALSE(plan) << threads;
        EXPECT_TRUE(plan.error().text().starts_with("не удалось прочитать прежнюю копию файла: "))
            << plan.error().text();
    }
}

TEST(BlockMapTest, a_map_whose_weak_sums_agree_everywhere_and_strong_hashes_nowhere_is_given_up) {
    // Every block claims the weak sum of a run of zeros and a strong hash no run of zeros has: over an
    // old copy of zeros each offset would cost a strong hash.
    TempDir dir;
    const std::string zeros(1 << 20, '\0');
    auto file = File::openRead(dir.write("old", zeros));
    ASSERT_TRUE(file);
    const std::string random = randomBytes(64 * 32, 9);
    BlockMap map;
    map.BlockSize = kBlock;
    map.FileSize = 64 * kBlock;
    map.Weak.assign(64, rollingSumOf(std::string_view(zeros).substr(0, kBlock)));
    for (int i = 0; i < 64; ++i) {
        std::array<std::uint8_t, 32> strong{};
        std::memcpy(strong.data(), random.data() + 32 * i, 32);
        map.Strong.push_back(strong);
    }
    for (int threads : {1, 3}) {
        auto plan = ScanOldCopy(CancelToken::none(), *file, map, {}, ScanOptions{threads, 4096});
        ASSERT_FALSE(plan) << threads;
        EXPECT_NE(plan.error().text().find("слишком много ложных совпадений"), std::string::npos)
            << plan.error().text();
    }
}

TEST(BlockMapTest, a_map_that_disagrees_with_itself_is_not_scanned) {
    TempDir dir;
    auto file = File::openRead(dir.write("old", "abc"));
    ASSERT_TRUE(file);
    BlockMap map = BlockMapOf(randomBytes(1000, 2), 100);
    map.Strong.pop_back();
    EXPECT_FALSE(ScanOldCopy(CancelToken::none(), *file, map));
    map = BlockMapOf(randomBytes(1000, 2), 100);
    map.FileSize = 5000;
    EXPECT_FALSE(ScanOldCopy(CancelToken::none(), *file, map));
}

}  // namespace
}  // namespace zarvek
