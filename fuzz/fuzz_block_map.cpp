// A block map comes from the website: decoding one must never read past its bytes or allocate more than
// they can describe, and a scan with whatever decodes must stay inside the old copy. A second mode checks
// the scan itself: every block it reports found is really there.
//
// Input: one mode byte, then the map's bytes (first mode) or the old copy's bytes (second mode).

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/file_io.h"
#include "content/block_map.h"

namespace {

using namespace zarvek;

const std::filesystem::path& oldCopyPath() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz_block_map-" + std::to_string(::getpid()));
    return path;
}

bool writeOldCopy(std::string_view bytes) {
    auto file = File::create(oldCopyPath(), 0600);
    return file && file->writeAll(bytes) && file->close();
}

void scanAndCheck(const BlockMap& map, std::string_view oldCopy, std::string_view newFile, int threads) {
    if (!writeOldCopy(oldCopy)) {
        return;
    }
    auto old = File::openRead(oldCopyPath());
    if (!old) {
        return;
    }
    auto plan = ScanOldCopy(CancelToken::none(), *old, map, {}, ScanOptions{threads, 4096});
    if (!plan) {
        return;
    }
    if (std::ssize(plan->OldOffset) != map.blocks()) {
        std::abort();
    }
    std::int64_t reused = 0;
    for (std::int64_t i = 0; i < map.blocks(); ++i) {
        const std::int64_t at = plan->OldOffset[i];
        if (at < 0) {
            continue;
        }
        const std::int64_t length = map.blockLength(i);
        if (at + length > std::ssize(oldCopy)) {
            std::abort();
        }
        // With a map built here the new file is known: the found bytes must be the block's.
        if (!newFile.empty() && oldCopy.substr(at, length) != newFile.substr(map.blockOffset(i), length)) {
            std::abort();
        }
        reused += length;
    }
    if (reused != plan->ReusedBytes) {
        std::abort();
    }
    std::int64_t missing = 0;
    std::int64_t last = 0;
    for (const ByteRange& run : MissingRuns(map, *plan)) {
        if (run.Begin < last || run.End <= run.Begin || run.End > map.FileSize) {
            std::abort();
        }
        missing += run.End - run.Begin;
        last = run.End;
    }
    if (missing + reused != map.FileSize) {
        std::abort();
    }
}

std::uint64_t headerFileSize(std::string_view map) {
    std::uint64_t v = 0;
    if (map.size() >= 16) {
        for (int i = 15; i >= 8; --i) {
            v = (v << 8) | static_cast<std::uint8_t>(map[i]);
        }
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // A small block size lets short inputs describe many blocks; 0 is the size the launcher uses.
    const std::int64_t blockSize = (mode & 0x40) != 0 ? (mode & 0x3f) + 1 : 0;
    const int threads = (mode & 0x20) != 0 ? 2 : 1;

    if ((mode & 0x80) == 0) {
        // A hostile map, checked against the size its own header claims, which is how far a hostile
        // header can push the decoder (the launcher passes the signed manifest's size instead).
        const auto claimed = static_cast<std::int64_t>(headerFileSize(rest) & 0x7fffffffffffffffull);
        auto map = DecodeBlockMap(rest, claimed, blockSize);
        if (!map) {
            return 0;
        }
        if (map->blocks() > std::ssize(rest)) {
            std::abort();  // every block takes bytes of the input
        }
        // The old copy: the input itself, so that some weak sums may agree.
        scanAndCheck(*map, rest.substr(0, 1 << 16), {}, threads);
        return 0;
    }
    // The old copy is the input; the new file is it with a piece cut out and another moved to the front,
    // both chosen by the input's first bytes.
    if (rest.size() < 4) {
        return 0;
    }
    const std::string_view old = rest.substr(0, 1 << 16);
    const std::size_t cutAt = static_cast<std::uint8_t>(rest[0]) * old.size() / 256;
    const std::size_t cutLength =
        std::min<std::size_t>(static_cast<std::uint8_t>(rest[1]), old.size() - cutAt);
    std::string changed = std::string(old.substr(0, cutAt)) + std::string(old.substr(cutAt + cutLength));
    const std::size_t moveAt = static_cast<std::uint8_t>(rest[2]) * changed.size() / 256;
    changed = changed.substr(moveAt) + changed.substr(0, moveAt);
    const BlockMap map = BlockMapOf(changed, blockSize > 0 ? blockSize : 64);
    // The map must also survive its own encoding.
    auto decoded = DecodeBlockMap(EncodeBlockMap(map), map.FileSize, map.BlockSize);
    if (!decoded || !(*decoded == map)) {
        std::abort();
    }
    scanAndCheck(map, old, changed, threads);
    return 0;
}
