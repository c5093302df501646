#pragma once
// Block maps: a big game file cut into fixed blocks, each with a weak rolling checksum and a SHA-256, so
// that an update can find in the player's old copy every block it still holds (even where an insertion
// or a removal moved it to another offset) and fetch only the rest.
//
// The map is published beside the file and its SHA-256 is in the signed manifest; a launcher still treats
// the map's bytes as outside input, because the hash is checked only by the caller.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/file_io.h"

namespace zarvek {

// Files below this size get no map by default: a plain download of them takes seconds anyway.
inline constexpr std::int64_t kDeltaMinSize = 8 << 20;
// The map's address is FileURL(base, path) followed by this suffix; the release tool writes it beside
// the file under the same name plus this suffix.
inline constexpr std::string_view kBlockMapSuffix = ".zmap";

// The block size of a file's map: 64 KiB up to 1 GiB (at most 16,384 blocks), beyond that the smallest
// power of two that keeps the count at 16,384, so the map stays near 0.05 % of the file.
std::int64_t BlockSizeFor(std::int64_t fileSize);

struct BlockMap {
    std::int64_t FileSize = 0;
    std::int64_t BlockSize = 0;
    std::vector<std::uint32_t> Weak;                   // rolling checksum (RollingSum) of each block
    std::vector<std::array<std::uint8_t, 32>> Strong;  // full SHA-256 of each block, not truncated

    std::int64_t blocks() const { return static_cast<std::int64_t>(Weak.size()); }
    // The last block may be shorter than BlockSize.
    std::int64_t blockLength(std::int64_t i) const;
    std::int64_t blockOffset(std::int64_t i) const { return i * BlockSize; }

    bool operator==(const BlockMap&) const = default;
};

// The weak checksum of the maps: two running sums over a byte table (rsync's scheme, with each byte first
// replaced by a fixed random word so that runs of similar bytes spread over all 32 bits). Moving the
// window one byte costs a handful of additions.
class RollingSum {
  public:
    // The sum of `data`, which becomes the window.
    void reset(const std::uint8_t* data, std::size_t length);
    // Slides the window one byte: `out` leaves at the front, `in` joins at the back.
    void roll(std::uint8_t out, std::uint8_t in);
    std::uint32_t value() const;

  private:
    std::uint32_t a_ = 0;
    std::uint32_t b_ = 0;
    std::uint32_t length_ = 0;
};
std::uint32_t rollingSumOf(std::string_view data);

// The largest encoded map a file of this size can have: what a downloader may accept, no more.
// `blockSize` 0 means BlockSizeFor.
std::int64_t MaxBlockMapBytes(std::int64_t fileSize, std::int64_t blockSize = 0);
std::string EncodeBlockMap(const BlockMap& map);
// Outside input: every count is checked against the bytes present and against `expectedFileSize` before
// anything is allocated; the block size must be `expectedBlockSize`, or the one BlockSizeFor gives when
// that is 0 (a smaller size is for tests that want many blocks in a small file).
Result<BlockMap> DecodeBlockMap(std::string_view bytes, std::int64_t expectedFileSize,
                                std::int64_t expectedBlockSize = 0);

// The map of a file, or of bytes in memory; `blockSize` 0 means BlockSizeFor. When `wholeHash` is given
// it gets the SHA-256 (hex) of the whole file as read, so that a caller can tell the map describes the
// content it hashed before.
Result<BlockMap> BuildBlockMap(const CancelToken& cancel, const std::filesystem::path& file,
                               std::int64_t blockSize = 0, std::string* wholeHash = nullptr);
Result<BlockMap> BuildBlockMap(const CancelToken& cancel, File& file, std::int64_t blockSize = 0,
                               std::string* wholeHash = nullptr);
BlockMap BlockMapOf(std::string_view bytes, std::int64_t blockSize = 0);

// Where each block of the new file was found in the old copy (-1: not found, must be fetched).
struct DeltaPlan {
    std::vector<std::int64_t> OldOffset;  // one per block of the map
    std::int64_t ReusedBytes = 0;         // the sum of the found blocks' lengths
};

struct ByteRange {
    std::int64_t Begin = 0;  // [Begin, End) of the new file
    std::int64_t End = 0;
    bool operator==(const ByteRange&) const = default;
};

struct ScanOptions {
    int Threads = 0;                     // 0: as many as the machine has, at most 8
    std::size_t WindowBytes = 1u << 20;  // bytes read at once by each thread, beyond one block
};

// Scans `old` (opened by the caller through the link-safe file layer) with the rolling checksum at every
// byte offset, confirming each candidate with the strong hash; a block found anywhere counts. `onRead`
// hears how many bytes of the old copy were read, from any of the scan's threads, one call at a time.
// Memory: one window of WindowBytes plus two blocks per thread, and a table of the map's weak sums.
Result<DeltaPlan> ScanOldCopy(const CancelToken& cancel, File& old, const BlockMap& map,
                              const std::function<void(std::int64_t)>& onRead = {},
                              const ScanOptions& options = {});

// The byte ranges the plan leaves to fetch, adjacent missing blocks merged, in file order.
std::vector<ByteRange> MissingRuns(const BlockMap& map, const DeltaPlan& plan);

}  // namespace zarvek
