#pragma once
// An update of one big content that reuses what the player already has: the content's block map is
// fetched and checked against the manifest, the earlier copy at the same path is scanned for the blocks
// it still holds, and the partial file is assembled in order from the reused blocks and ranged fetches
// of the rest, hashed as it is written. Whatever goes wrong here, the partial file still holds a prefix
// of the new content, so the plain download simply continues from it.
//
// The map and the scan's result are kept beside the partial file, so that a paused update resumes
// without fetching the map or scanning again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "content/block_map.h"

namespace zarvek {

class HttpClient;
class PartialFileSink;

// One content to bring in and the earlier copy it may reuse.
struct DeltaJob {
    std::filesystem::path dir;   // the game folder: the old copy and the download folder lie below it
    std::string oldPath;         // the manifest path (clean form) of the earlier copy
    std::int64_t size = 0;       // of the new content
    std::string hash;            // SHA-256 of the new content
    std::string mapHash;         // SHA-256 of its block map, from the manifest
    std::string fileURL;         // the content's address at this attempt's source; the map's adds ".zmap"
    std::int64_t blockSize = 0;  // the map's block size; 0: the one BlockSizeFor gives (others: tests)
};

// What the engine lends an update: its client, its accounting, its stall watchdog and its speed limit.
struct DeltaHooks {
    HttpClient* client = nullptr;
    // The bytes of the content that count as done: what the partial file holds plus the reused bytes
    // still to be copied, so that what is left is what will really be fetched.
    std::function<void(std::int64_t)> counted;
    // `n` bytes arrived from the network for the request with this token: the speed meter's counter,
    // the watchdog and the speed limit. An error stops the request.
    std::function<Status(std::int64_t n, const CancelToken& request)> received;
    // Watches a request for a stall (cancelling its token); `disarm` when the request ends.
    std::function<void(const CancelToken& request)> arm;
    std::function<void()> disarm;
    // Bytes of the old copy read by the scan.
    std::function<void(std::int64_t)> scanned;
};

// What one update did, for the log and for tests.
struct DeltaReport {
    bool planKept = false;     // the kept map and plan served: no map request, no scan
    bool scanned = false;      // the old copy was scanned
    std::int64_t reused = 0;   // bytes the plan takes from the old copy
    std::int64_t toFetch = 0;  // bytes the plan leaves to fetch
    std::int64_t copied = 0;   // bytes copied from the old copy in this attempt
    std::int64_t fetched = 0;  // bytes of the content received in this attempt
    int requests = 0;          // ranged requests sent in this attempt
    bool wholeBody = false;    // the server ignored a range and sent the whole content
};

// Brings `sink` (open, holding a verified prefix of the content) to the whole content, to be finished by
// the caller. Nothing: the sink holds every byte. The cancellation error: stopped on the caller's
// request, the kept plan stays for a resume. Any other error is the reason the plain download must take
// over; the sink then holds a prefix of the content still, possibly a longer one.
Status fillFromOldCopy(const CancelToken& cancel, const DeltaJob& job, const DeltaHooks& hooks,
                       PartialFileSink& sink, DeltaReport* report = nullptr);

// Removes the kept map and plan of a content (the plain download took over, or the content is placed).
void forgetDelta(const std::filesystem::path& dir, std::string_view hash);

// The kept files of a content, in the download folder of the game folder `dir`.
std::filesystem::path keptMapPath(const std::filesystem::path& dir, std::string_view hash);
std::filesystem::path keptPlanPath(const std::filesystem::path& dir, std::string_view hash);

// The earlier copy a plan was made from: it is reused only while it is this very file.
struct OldCopyStamp {
    std::int64_t size = 0;
    std::int64_t mtimeNanos = 0;
};

// The kept plan as written, tied to the map (by its hash) and to the old copy.
std::string EncodeDeltaPlan(const DeltaPlan& plan, std::string_view mapHash, OldCopyStamp old);
// Outside input (a file anyone could have edited): refused unless it belongs to this map and this old
// copy, holds one entry per block, and every reused block lies inside the old copy.
Result<DeltaPlan> DecodeDeltaPlan(std::string_view bytes, const BlockMap& map, std::string_view mapHash,
                                  OldCopyStamp old);

}  // namespace zarvek
