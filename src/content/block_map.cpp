#include "content/block_map.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/crypto.h"
#include "base/little_endian.h"
#include "base/thread_safety.h"

namespace zarvek {

namespace {

constexpr std::int64_t kBaseBlockSize = 64 << 10;
constexpr std::int64_t kMaxBlocks = 16384;
// What the read buffers of one scan's threads may take together.
constexpr std::int64_t kScanMemoryBudget = 48 << 20;

// Layout of an encoded map. Every number is little-endian and of fixed width, so that one reading works
// on every system and the count can be checked against the length before anything is allocated.
constexpr std::string_view kMagic = "ZMAP";  // a web page or another file served in its place is told at once
constexpr std::uint32_t kVersion = 1;        // a later checksum or layout is refused, never misread
constexpr std::size_t kHeaderBytes = 4 + 4 + 8 + 8 + 8;  // magic, version, file size, block size, count
constexpr std::size_t kEntryBytes = 4 + 32;              // weak sum, full SHA-256 (a 1 GiB file: 0.05 %)

// Each byte enters the weak sum as a fixed pseudo-random word, so that text-like data with few distinct
// byte values still spreads over the whole checksum. The table is part of the map's format (version 1).
constexpr std::array<std::uint32_t, 256> makeByteTable() {
    std::array<std::uint32_t, 256> table{};
    std::uint64_t state = 0x5a4d41505f763031ull;  // "ZMAP_v01"
    for (auto& word : table) {
        // splitmix64
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        word = static_cast<std::uint32_t>(z ^ (z >> 31));
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kByteWord = makeByteTable();

using le::getU32;
using le::getU64;
using le::putU32;
using le::putU64;

std::int64_t blockCount(std::int64_t fileSize, std::int64_t blockSize) {
    return fileSize / blockSize + (fileSize % blockSize != 0 ? 1 : 0);
}

std::int64_t effectiveBlockSize(std::int64_t fileSize, std::int64_t blockSize) {
    return blockSize > 0 ? blockSize : BlockSizeFor(fileSize);
}

Error badMap(std::string_view why) {
    return Error(fmt::format("карта блоков файла повреждена: {}", why));
}

}  // namespace

std::int64_t BlockSizeFor(std::int64_t fileSize) {
    std::int64_t size = kBaseBlockSize;
    while (fileSize > 0 && blockCount(fileSize, size) > kMaxBlocks) {
        size *= 2;
    }
    return size;
}

std::int64_t BlockMap::blockLength(std::int64_t i) const {
    if (i < 0 || i >= blocks()) {
        return 0;
    }
    return std::min(BlockSize, FileSize - i * BlockSize);
}

void RollingSum::reset(const std::uint8_t* data, std::size_t length) {
    a_ = 0;
    b_ = 0;
    length_ = static_cast<std::uint32_t>(length);
    for (std::size_t i = 0; i < length; ++i) {
        a_ += kByteWord[data[i]];
        b_ += a_;
    }
}

void RollingSum::roll(std::uint8_t out, std::uint8_t in) {
    const std::uint32_t leaving = kByteWord[out];
    a_ += kByteWord[in] - leaving;
    b_ += a_ - length_ * leaving;
}

std::uint32_t RollingSum::value() const {
    // Both running sums in all 32 bits; rsync's form keeps only half of each.
    return a_ ^ (b_ * 0x9e3779b1u);
}

std::uint32_t rollingSumOf(std::string_view data) {
    RollingSum sum;
    sum.reset(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return sum.value();
}

std::int64_t MaxBlockMapBytes(std::int64_t fileSize, std::int64_t blockSize) {
    if (fileSize < 0) {
        return static_cast<std::int64_t>(kHeaderBytes);
    }
    return static_cast<std::int64_t>(kHeaderBytes) +
           blockCount(fileSize, effectiveBlockSize(fileSize, blockSize)) *
               static_cast<std::int64_t>(kEntryBytes);
}

std::string EncodeBlockMap(const BlockMap& map) {
    std::string out;
    out.reserve(kHeaderBytes + map.Weak.size() * kEntryBytes);
    out.append(kMagic);
    putU32(out, kVersion);
    putU64(out, static_cast<std::uint64_t>(map.FileSize));
    putU64(out, static_cast<std::uint64_t>(map.BlockSize));
    putU64(out, static_cast<std::uint64_t>(map.Weak.size()));
    for (std::size_t i = 0; i < map.Weak.size(); ++i) {
        putU32(out, map.Weak[i]);
        out.append(reinterpret_cast<const char*>(map.Strong[i].data()), map.Strong[i].size());
    }
    return out;
}

Result<BlockMap> DecodeBlockMap(std::string_view bytes, std::int64_t expectedFileSize,
                                std::int64_t expectedBlockSize) {
    if (bytes.size() < kHeaderBytes) {
        return fail(badMap("слишком короткая"));
    }
    if (bytes.substr(0, kMagic.size()) != kMagic) {
        return fail(badMap("это не карта блоков"));
    }
    const char* p = bytes.data();
    if (getU32(p + 4) != kVersion) {
        return fail(badMap("неизвестная версия"));
    }
    const std::uint64_t fileSize = getU64(p + 8);
    const std::uint64_t blockSize = getU64(p + 16);
    const std::uint64_t count = getU64(p + 24);
    if (expectedFileSize < 0 || fileSize != static_cast<std::uint64_t>(expectedFileSize)) {
        return fail(badMap("размер файла не совпадает с манифестом"));
    }
    const std::int64_t wantBlockSize = effectiveBlockSize(expectedFileSize, expectedBlockSize);
    if (blockSize != static_cast<std::uint64_t>(wantBlockSize)) {
        return fail(badMap("неверный размер блока"));
    }
    const auto wantCount = static_cast<std::uint64_t>(blockCount(expectedFileSize, wantBlockSize));
    if (count != wantCount) {
        return fail(badMap("число блоков не соответствует размеру файла"));
    }
    // Both sides are known to be small enough here only after this comparison: count is bounded by the
    // checked file size, and the bytes present bound the allocation below.
    if (count > (bytes.size() - kHeaderBytes) / kEntryBytes ||
        bytes.size() - kHeaderBytes != count * kEntryBytes) {
        return fail(badMap("длина не соответствует числу блоков"));
    }
    BlockMap map;
    map.FileSize = expectedFileSize;
    map.BlockSize = wantBlockSize;
    map.Weak.resize(count);
    map.Strong.resize(count);
    const char* entry = p + kHeaderBytes;
    for (std::uint64_t i = 0; i < count; ++i, entry += kEntryBytes) {
        map.Weak[i] = getU32(entry);
        std::memcpy(map.Strong[i].data(), entry + 4, 32);
    }
    return map;
}

namespace {

// Adds the blocks of `data` (whole blocks except perhaps at the file's end) to `map`.
void addBlocks(BlockMap& map, Sha256& sha, const std::uint8_t* data, std::size_t length) {
    const auto block = static_cast<std::size_t>(map.BlockSize);
    for (std::size_t at = 0; at < length; at += block) {
        const std::size_t n = std::min(block, length - at);
        RollingSum sum;
        sum.reset(data + at, n);
        map.Weak.push_back(sum.value());
        sha.update(data + at, n);
        map.Strong.push_back(sha.finish());
    }
}

}  // namespace

BlockMap BlockMapOf(std::string_view bytes, std::int64_t blockSize) {
    BlockMap map;
    map.FileSize = static_cast<std::int64_t>(bytes.size());
    map.BlockSize = effectiveBlockSize(map.FileSize, blockSize);
    Sha256 sha;
    addBlocks(map, sha, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return map;
}

Result<BlockMap> BuildBlockMap(const CancelToken& cancel, File& file, std::int64_t blockSize,
                               std::string* wholeHash) {
    const std::int64_t size = ZTRY(file.size());
    BlockMap map;
    map.FileSize = size;
    map.BlockSize = effectiveBlockSize(size, blockSize);
    const std::int64_t count = blockCount(size, map.BlockSize);
    map.Weak.reserve(static_cast<std::size_t>(count));
    map.Strong.reserve(static_cast<std::size_t>(count));
    // Whole blocks per read, about 4 MiB at a time.
    const std::int64_t perRead = std::max<std::int64_t>(1, (4 << 20) / map.BlockSize) * map.BlockSize;
    std::unique_ptr<std::uint8_t[]> buffer(
        new std::uint8_t[static_cast<std::size_t>(std::min(perRead, std::max<std::int64_t>(size, 1)))]);
    Sha256 sha;
    Sha256 whole;
    for (std::int64_t at = 0; at < size; at += perRead) {
        ZTRY(cancel.check());
        const std::int64_t n = std::min(perRead, size - at);
        auto read =
            file.readExactlyAt(reinterpret_cast<char*>(buffer.get()), static_cast<std::size_t>(n), at);
        if (!read) {
            return fail(read.error());
        }
        addBlocks(map, sha, buffer.get(), static_cast<std::size_t>(n));
        if (wholeHash != nullptr) {
            whole.update(buffer.get(), static_cast<std::size_t>(n));
        }
    }
    // A file that grew while it was read would give a map of another file.
    if (ZTRY(file.size()) != size) {
        return fail(Error("файл изменился во время чтения"));
    }
    if (wholeHash != nullptr) {
        *wholeHash = whole.finishHex();
    }
    return map;
}

Result<BlockMap> BuildBlockMap(const CancelToken& cancel, const std::filesystem::path& path,
                               std::int64_t blockSize, std::string* wholeHash) {
    auto file = File::openRead(path);
    if (!file) {
        return fail(fileError("не удалось открыть файл", path, file.error()));
    }
    auto map = BuildBlockMap(cancel, *file, blockSize, wholeHash);
    if (!map && !map.error().hasKind(ErrorKind::Cancelled)) {
        return fail(fileError("не удалось прочитать файл", path, map.error()));
    }
    return map;
}

namespace {

// The full-length blocks of a map by weak sum: a bit filter answers most offsets with one load, and an
// open-addressed table then gives the run of block indices that share the sum. Blocks of equal content
// (runs of zeros, repeated padding) are held once: the others are twins, found wherever their first is.
// Holding each of them would make every offset of such content walk the whole run.
class WeakIndex {
  public:
    explicit WeakIndex(const BlockMap& map) {
        std::vector<std::uint32_t> all;
        for (std::int64_t i = 0; i < map.blocks(); ++i) {
            if (map.blockLength(i) == map.BlockSize) {
                all.push_back(static_cast<std::uint32_t>(i));
            }
        }
        std::sort(all.begin(), all.end(), [&](std::uint32_t x, std::uint32_t y) {
            if (map.Weak[x] != map.Weak[y]) {
                return map.Weak[x] < map.Weak[y];
            }
            if (map.Strong[x] != map.Strong[y]) {
                return map.Strong[x] < map.Strong[y];
            }
            return x < y;
        });
        runOf_.assign(static_cast<std::size_t>(map.blocks()), kNoRun);
        firstOf_.resize(static_cast<std::size_t>(map.blocks()));
        for (std::size_t i = 0; i < firstOf_.size(); ++i) {
            firstOf_[i] = static_cast<std::uint32_t>(i);
        }
        for (const std::uint32_t i : all) {
            if (!order_.empty() && map.Weak[order_.back()] == map.Weak[i] &&
                map.Strong[order_.back()] == map.Strong[i]) {
                twins_.emplace_back(order_.back(), i);
                firstOf_[i] = order_.back();
            } else {
                order_.push_back(i);
            }
        }
        // 64 filter bits per block keep the filter's false answers near 1.5 %.
        filterBits_ = 16;
        while ((std::size_t{1} << filterBits_) < order_.size() * 64 && filterBits_ < 30) {
            ++filterBits_;
        }
        filter_.assign((std::size_t{1} << filterBits_) / 64, 0);
        std::size_t slots = 16;
        while (slots < order_.size() * 2) {
            slots *= 2;
        }
        slots_.assign(slots, Slot{});
        mask_ = slots - 1;
        for (std::size_t at = 0; at < order_.size();) {
            const std::uint32_t weak = map.Weak[order_[at]];
            std::size_t end = at;
            while (end < order_.size() && map.Weak[order_[end]] == weak) {
                ++end;
            }
            for (std::size_t k = at; k < end; ++k) {
                runOf_[order_[k]] = static_cast<std::uint32_t>(at);
            }
            const std::uint32_t bit = filterBit(weak);
            filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            std::size_t slot = mix(weak) & mask_;
            while (slots_[slot].count != 0) {
                slot = (slot + 1) & mask_;
            }
            slots_[slot] = Slot{weak, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at)};
            at = end;
        }
    }

    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    // (first, twin): blocks whose content is the first's.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& twins() const { return twins_; }

    // The blocks that share one weak sum, sorted by strong hash; `run` names the group (the position of
    // its first block), for a count of the group's blocks still missing.
    struct Candidates {
        const std::uint32_t* first = nullptr;
        const std::uint32_t* last = nullptr;
        std::uint32_t run = 0;
    };
    Candidates find(std::uint32_t weak) const {
        const std::uint32_t bit = filterBit(weak);
        if ((filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) {
            return {};
        }
        for (std::size_t slot = mix(weak) & mask_; slots_[slot].count != 0; slot = (slot + 1) & mask_) {
            if (slots_[slot].weak == weak) {
                const std::uint32_t* first = order_.data() + slots_[slot].first;
                return {first, first + slots_[slot].count, slots_[slot].first};
            }
        }
        return {};
    }
    static constexpr std::uint32_t kNoRun = ~std::uint32_t{0};
    // The group a block belongs to; kNoRun for a twin or a short last block.
    std::uint32_t runOf(std::uint32_t block) const { return runOf_[block]; }
    // The block whose content a twin has; the block itself for any other.
    std::uint32_t firstOf(std::uint32_t block) const { return firstOf_[block]; }

    // Calls f(run, blocks) for every group.
    template <class F>
    void forEachRun(F f) const {
        for (const Slot& slot : slots_) {
            if (slot.count != 0) {
                f(slot.first, slot.count);
            }
        }
    }

  private:
    struct Slot {
        std::uint32_t weak = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;  // 0: a free slot
    };
    static std::size_t mix(std::uint32_t weak) { return (weak * 0x85ebca6bu) ^ (weak >> 15); }
    std::uint32_t filterBit(std::uint32_t weak) const { return (weak * 0x9e3779b1u) >> (32 - filterBits_); }

    std::vector<std::uint32_t> order_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> twins_;
    std::vector<std::uint32_t> runOf_;
    std::vector<std::uint32_t> firstOf_;
    unsigned filterBits_ = 16;
    std::vector<std::uint64_t> filter_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// What the threads of one scan share: the map, its index, the offsets found so far and the progress.
struct ScanShared {
    ScanShared(const BlockMap& m, const WeakIndex& i, File& f, std::int64_t size, const CancelToken& c,
               const std::function<void(std::int64_t)>& heard)
        : map(m),
          index(i),
          old(f),
          oldSize(size),
          cancel(c),
          onRead(heard),
          found(new std::atomic<std::int64_t>[static_cast<std::size_t>(m.blocks())]),
          missingInRun(new std::atomic<std::uint32_t>[std::max<std::size_t>(i.size(), 1)]),
          falseCandidatesLeft(4096 + 4 * (size / m.BlockSize)) {
        for (std::int64_t b = 0; b < m.blocks(); ++b) {
            found[b].store(-1);
        }
        index.forEachRun(
            [this](std::uint32_t run, std::uint32_t blocks) { missingInRun[run].store(blocks); });
    }

    const BlockMap& map;
    const WeakIndex& index;
    File& old;
    std::int64_t oldSize;
    const CancelToken& cancel;
    const std::function<void(std::int64_t)>& onRead;
    Mutex progressMutex;  // one report at a time: the listener need not be thread-safe
    // One per block, -1 until a thread confirms it; the first confirmation stays.
    std::unique_ptr<std::atomic<std::int64_t>[]> found;
    // Per group of blocks sharing a weak sum, how many are still missing: once none is, an offset with
    // that sum is passed over at once, however many blocks share it.
    std::unique_ptr<std::atomic<std::uint32_t>[]> missingInRun;
    // Weak sums that agreed where the strong hash did not. A sound map over real data meets a few per
    // block; far more means a map made to cost a strong hash at every offset, and the scan gives up.
    std::atomic<std::int64_t> falseCandidatesLeft;
    // The first failure of any thread; the others stop at their next read instead of scanning on.
    std::atomic<bool> stop{false};
    Mutex failureMutex;
    std::optional<Error> failure GUARDED_BY(failureMutex);

    // The blocks with this weak sum, when one of them is still to be found: an offset whose blocks are
    // all found already (a run of zeros once its block is found) needs no strong hash.
    // Records block `i` at offset `at` unless another place was recorded first; a twin records the
    // block whose content it has, which the index looks for.
    void confirm(std::uint32_t i, std::int64_t at) {
        const std::uint32_t first = index.firstOf(i);
        std::int64_t none = -1;
        if (found[first].compare_exchange_strong(none, at, std::memory_order_relaxed)) {
            if (const std::uint32_t run = index.runOf(first); run != WeakIndex::kNoRun) {
                missingInRun[run].fetch_sub(1, std::memory_order_relaxed);
            }
        }
        if (first != i) {
            none = -1;
            found[i].compare_exchange_strong(none, at, std::memory_order_relaxed);
        }
    }

    WeakIndex::Candidates wanted(std::uint32_t weak) const {
        const auto candidates = index.find(weak);
        if (candidates.first != nullptr && missingInRun[candidates.run].load(std::memory_order_relaxed) > 0) {
            return candidates;
        }
        return {};
    }

    void failed(const Error& e) {
        MutexLock lock(failureMutex);
        if (!failure) {
            failure = e;
        }
        stop.store(true);
    }

    void heard(std::int64_t n) {
        if (onRead) {
            MutexLock lock(progressMutex);
            onRead(n);
        }
    }
};

Error oldCopyError(const Error& reason) {
    return Error::wrap("не удалось прочитать прежнюю копию файла", reason);
}

// Scans the windows that begin in [begin, end) of the old copy. A window of one block slides a byte at a
// time; one the strong hash confirms is skipped as a whole, since the bytes inside it are accounted for.
Status scanSegment(ScanShared& shared, std::int64_t begin, std::int64_t end, std::size_t windowBytes) {
    const BlockMap& map = shared.map;
    const auto block = static_cast<std::size_t>(map.BlockSize);
    const std::int64_t readLimit = std::min(shared.oldSize, end + map.BlockSize - 1);
    const std::size_t capacity = windowBytes + block;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
    std::int64_t bufferStart = begin;  // the old copy's offset of buffer[0]
    std::size_t bufferLength = 0;

    // Makes buffer hold [from, at least from + need) of the old copy, reading as much as fits.
    auto fill = [&](std::int64_t from, std::size_t need) -> Status {
        const std::int64_t have = bufferStart + static_cast<std::int64_t>(bufferLength);
        if (from >= bufferStart && from + static_cast<std::int64_t>(need) <= have) {
            return {};
        }
        std::size_t kept = 0;
        if (from >= bufferStart && from < have) {
            kept = static_cast<std::size_t>(have - from);
            std::memmove(buffer.get(), buffer.get() + (from - bufferStart), kept);
        }
        bufferStart = from;
        bufferLength = kept;
        const std::int64_t want = std::min<std::int64_t>(readLimit - (from + static_cast<std::int64_t>(kept)),
                                                         static_cast<std::int64_t>(capacity - kept));
        if (want > 0) {
            if (shared.stop.load(std::memory_order_relaxed)) {
                return fail(Error("сканирование остановлено"));  // not reported: another thread's failure is
            }
            ZTRY(shared.cancel.check());
            auto read = shared.old.readExactlyAt(reinterpret_cast<char*>(buffer.get() + kept),
                                                 static_cast<std::size_t>(want),
                                                 from + static_cast<std::int64_t>(kept));
            if (!read) {
                return fail(oldCopyError(read.error()));
            }
            bufferLength += static_cast<std::size_t>(want);
            shared.heard(want);
        }
        if (bufferLength < need) {
            return fail(oldCopyError(Error("файл стал короче во время чтения")));
        }
        return {};
    };

    Sha256 sha;
    RollingSum sum;
    std::uint64_t strongHashes = 0;
    // The strong hash of the window at `strongOffset`, so that one window is never hashed twice.
    std::array<std::uint8_t, 32> strong{};
    std::int64_t strongOffset = -1;
    auto strongAt = [&](std::int64_t offset) -> Result<std::array<std::uint8_t, 32>> {
        if (offset != strongOffset) {
            // The cancellation is otherwise seen only at the next read, which strong hashes can delay.
            if (++strongHashes % 256 == 0) {
                ZTRY(shared.cancel.check());
            }
            sha.update(buffer.get() + (offset - bufferStart), block);
            strong = sha.finish();
            strongOffset = offset;
        }
        return strong;
    };
    // After a found block the next one usually follows it in the old copy too: its strong hash is tried
    // at once, which spares the weak sum of every byte of an unchanged stretch.
    std::int64_t predicted = -1;
    std::int64_t at = begin;
    bool fresh = true;  // the sum must be computed anew at `at`
    while (at < end) {
        if (fresh) {
            ZTRY(fill(at, block));
            if (predicted >= 0 && predicted < map.blocks() && map.blockLength(predicted) == map.BlockSize &&
                shared.found[predicted].load(std::memory_order_relaxed) < 0) {
                if (ZTRY(strongAt(at)) == map.Strong[predicted]) {
                    shared.confirm(static_cast<std::uint32_t>(predicted), at);
                    ++predicted;
                    at += map.BlockSize;
                    continue;
                }
            }
            predicted = -1;
            sum.reset(buffer.get() + (at - bufferStart), block);
            fresh = false;
        }
        if (const auto candidates = shared.wanted(sum.value()); candidates.first != nullptr) {
            const auto hash = ZTRY(strongAt(at));
            const std::uint32_t* match = std::lower_bound(
                candidates.first, candidates.last, hash,
                [&](std::uint32_t i, const std::array<std::uint8_t, 32>& s) { return map.Strong[i] < s; });
            if (match != candidates.last && map.Strong[*match] == hash) {
                shared.confirm(*match, at);
                predicted = *match + 1;
                at += map.BlockSize;
                fresh = true;
                continue;
            }
            if (shared.falseCandidatesLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) {
                return fail(badMap("слишком много ложных совпадений с прежней копией файла"));
            }
        }
        // Slide one byte; the byte that joins is the one just past the window.
        if (at + 1 >= end) {
            break;
        }
        if (at + map.BlockSize >= bufferStart + static_cast<std::int64_t>(bufferLength)) {
            ZTRY(fill(at, block + 1));
        }
        const std::uint8_t* window = buffer.get() + (at - bufferStart);
        // The inner run stays inside the buffer and the segment, so it needs no further checks.
        const std::int64_t runEnd =
            std::min(end - 1, bufferStart + static_cast<std::int64_t>(bufferLength) - map.BlockSize);
        std::size_t step = 0;
        const std::size_t steps = static_cast<std::size_t>(runEnd - at);
        sum.roll(window[0], window[block]);
        ++step;
        while (step < steps && shared.wanted(sum.value()).first == nullptr) {
            sum.roll(window[step], window[step + block]);
            ++step;
        }
        at += static_cast<std::int64_t>(step);
    }
    return {};
}

// The last block when it is shorter than the others is never a sliding window's length; it is looked for
// where it would be if nothing moved, at the old copy's end, and just after the block before it.
Status findShortTail(ScanShared& shared) {
    const BlockMap& map = shared.map;
    const std::int64_t last = map.blocks() - 1;
    const std::int64_t length = map.blockLength(last);
    // An old copy shorter than the block holds no place for it; checked before the block's buffer is made.
    if (last < 0 || length == map.BlockSize || length > shared.oldSize || shared.found[last].load() >= 0) {
        return {};
    }
    std::vector<std::int64_t> places{map.blockOffset(last), shared.oldSize - length};
    if (last > 0 && shared.found[last - 1].load() >= 0) {
        places.push_back(shared.found[last - 1].load() + map.BlockSize);
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (std::int64_t place : places) {
        if (place < 0 || place + length > shared.oldSize) {
            continue;
        }
        auto read = shared.old.readExactlyAt(bytes.data(), bytes.size(), place);
        if (!read) {
            return fail(oldCopyError(read.error()));
        }
        shared.heard(length);
        Sha256 sha;
        sha.update(bytes);
        if (sha.finish() == map.Strong[last]) {
            shared.found[last].store(place);
            return {};
        }
    }
    return {};
}

}  // namespace

Result<DeltaPlan> ScanOldCopy(const CancelToken& cancel, File& old, const BlockMap& map,
                              const std::function<void(std::int64_t)>& onRead, const ScanOptions& options) {
    if (map.BlockSize <= 0 || map.Weak.size() != map.Strong.size() ||
        map.blocks() != blockCount(std::max<std::int64_t>(map.FileSize, 0), map.BlockSize)) {
        return fail(badMap("карта не соответствует размеру файла"));
    }
    auto oldSize = old.size();
    if (!oldSize) {
        return fail(oldCopyError(oldSize.error()));
    }
    const WeakIndex index(map);
    ScanShared shared(map, index, old, *oldSize, cancel, onRead);

    const std::int64_t starts = *oldSize >= map.BlockSize ? *oldSize - map.BlockSize + 1 : 0;
    if (starts > 0 && !index.empty()) {
        const std::size_t windowBytes = std::max<std::size_t>(options.WindowBytes, 4096);
        int threads = options.Threads > 0
                          ? options.Threads
                          : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        // Each thread gets at least a few windows' worth, so a small file is not cut into slivers, and the
        // buffers of all of them stay within the memory budget whatever the block size.
        const std::int64_t minSegment = static_cast<std::int64_t>(windowBytes) * 2;
        const std::int64_t perThread = static_cast<std::int64_t>(windowBytes) + map.BlockSize;
        threads = static_cast<int>(std::clamp<std::int64_t>(
            std::min(starts / minSegment, kScanMemoryBudget / perThread), 1, threads));
        {
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) {
                const std::int64_t begin = starts * t / threads;
                const std::int64_t end = starts * (t + 1) / threads;
                auto work = [&shared, begin, end, windowBytes] {
                    if (auto done = scanSegment(shared, begin, end, windowBytes); !done) {
                        shared.failed(done.error());
                    }
                };
                bool started = false;
                if (t + 1 < threads) {
                    try {
                        workers.emplace_back(work);
                        started = true;
                    } catch (const std::system_error&) {
                        // No thread to be had: this one takes the segment itself.
                    }
                }
                if (!started) {
                    work();  // the calling thread takes the last segment itself
                }
            }
        }
        MutexLock lock(shared.failureMutex);  // the workers have ended; the analysis cannot know that
        if (shared.failure) {
            return fail(*shared.failure);
        }
    }
    for (const auto& [first, twin] : index.twins()) {
        if (shared.found[twin].load() < 0) {
            shared.found[twin].store(shared.found[first].load());
        }
    }
    ZTRY(findShortTail(shared));

    DeltaPlan plan;
    plan.OldOffset.resize(static_cast<std::size_t>(map.blocks()));
    for (std::int64_t i = 0; i < map.blocks(); ++i) {
        plan.OldOffset[i] = shared.found[i].load();
        if (plan.OldOffset[i] >= 0) {
            plan.ReusedBytes += map.blockLength(i);
        }
    }
    return plan;
}

std::vector<ByteRange> MissingRuns(const BlockMap& map, const DeltaPlan& plan) {
    std::vector<ByteRange> runs;
    for (std::int64_t i = 0; i < map.blocks(); ++i) {
        const bool found = static_cast<std::size_t>(i) < plan.OldOffset.size() && plan.OldOffset[i] >= 0;
        if (found) {
            continue;
        }
        const std::int64_t begin = map.blockOffset(i);
        const std::int64_t end = begin + map.blockLength(i);
        if (!runs.empty() && runs.back().End == begin) {
            runs.back().End = end;
        } else {
            runs.push_back({begin, end});
        }
    }
    return runs;
}

}  // namespace zarvek
