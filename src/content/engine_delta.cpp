// The delta update of one content: map, scan of the old copy (or the plan kept from an earlier attempt),
// then the partial file assembled in order from reused blocks and ranged fetches.

#include "content/engine_delta.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/folder.h"
#include "base/http.h"
#include "base/little_endian.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/index.h"
#include "content/partial_download.h"

namespace zarvek {

namespace {

constexpr std::string_view kPlanMagic = "ZPLN";
constexpr std::uint32_t kPlanVersion = 1;
// Magic, version, the map's hash in hexadecimal, the old copy's size and time, the block count.
constexpr std::size_t kPlanHeader = 4 + 4 + 64 + 8 + 8 + 8;
// Accounting, the watchdog and the speed limit go by blocks of this size, as in the plain download.
constexpr std::size_t kNetBlock = 32768;
// Reused bytes are copied through a buffer of this size.
constexpr std::size_t kCopyBlock = 1 << 20;

// The largest map this content may have; a smaller block size (tests) has proportionally more blocks.
std::size_t mapLimit(const DeltaJob& job) {
    std::int64_t limit = MaxBlockMapBytes(job.size);
    if (job.blockSize > 0) {
        limit *= BlockSizeFor(job.size) / job.blockSize + 1;
    }
    return static_cast<std::size_t>(limit);
}

Error noAnswer() {
    return Error("нет ответа от сервера");
}

void put64(std::string& out, std::int64_t v) {
    le::putU64(out, static_cast<std::uint64_t>(v));
}

std::int64_t get64(std::string_view in, std::size_t at) {
    return static_cast<std::int64_t>(le::getU64(in.data() + at));
}

// A file of the download folder, read without following a link on the way; at most `limit` bytes.
Result<std::string> readKept(const std::filesystem::path& dir, const std::filesystem::path& path,
                             std::size_t limit) {
    auto relative = ZTRY(relativeBelow(dir, path));
    auto folder = ZTRY(Folder::open(dir));
    auto file = ZTRY(folder.openRead(relative));
    std::string out;
    std::vector<char> buffer(65536);
    for (;;) {
        std::size_t n = ZTRY(file.read(buffer.data(), buffer.size()));
        if (n == 0) {
            return out;
        }
        if (out.size() + n > limit) {
            return fail("файл слишком большой");
        }
        out.append(buffer.data(), n);
    }
}

// Reused stretches of the new file come from one place of the old copy; fetched ones from the server.
struct Segment {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t oldBegin = -1;  // -1: fetched
};

std::vector<Segment> segmentsOf(const BlockMap& map, const DeltaPlan& plan) {
    std::vector<Segment> out;
    for (std::int64_t i = 0; i < map.blocks(); ++i) {
        const std::int64_t begin = i * map.BlockSize;
        const std::int64_t end = begin + map.blockLength(i);
        const std::int64_t old = plan.OldOffset[static_cast<std::size_t>(i)];
        if (!out.empty()) {
            Segment& last = out.back();
            const bool bothFetched = old < 0 && last.oldBegin < 0;
            // Blocks found one after the other in the old copy are copied in one go.
            const bool contiguous =
                old >= 0 && last.oldBegin >= 0 && last.oldBegin + (last.end - last.begin) == old;
            if (bothFetched || contiguous) {
                last.end = end;
                continue;
            }
        }
        out.push_back(Segment{begin, end, old < 0 ? -1 : old});
    }
    return out;
}

// One update in progress: the sink it fills, the old copy it reads, and the reused bytes still ahead.
class Assembly {
  public:
    Assembly(const CancelToken& cancel, const DeltaJob& job, const DeltaHooks& hooks, PartialFileSink& sink,
             File& old, DeltaReport& report)
        : cancel_(cancel), job_(job), hooks_(hooks), sink_(sink), old_(old), report_(report) {}

    Status run(const std::vector<Segment>& segments) {
        for (const Segment& s : segments) {
            reusedAhead_ +=
                s.oldBegin >= 0 ? std::max<std::int64_t>(0, s.end - std::max(s.begin, sink_.have())) : 0;
        }
        count();
        for (const Segment& s : segments) {
            if (s.end <= sink_.have()) {
                continue;
            }
            if (s.oldBegin >= 0) {
                ZTRY(copy(s));
            } else {
                ZTRY(fetch(s.begin == sink_.have() ? s.begin : sink_.have(), s.end));
                if (report_.wholeBody) {
                    break;
                }
            }
        }
        if (sink_.have() != job_.size) {
            return fail("соединение оборвалось");
        }
        return {};
    }

  private:
    void count() {
        if (hooks_.counted) {
            hooks_.counted(sink_.have() + reusedAhead_);
        }
    }

    Status copy(const Segment& s) {
        std::vector<char> buffer(kCopyBlock);
        while (sink_.have() < s.end) {
            if (auto e = cancel_.error()) {
                return fail(*e);
            }
            const std::int64_t at = sink_.have();
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kCopyBlock, s.end - at));
            // An old copy that shrank since the scan reads short: the plain download takes over.
            if (auto read = old_.readExactlyAt(buffer.data(), n, s.oldBegin + (at - s.begin)); !read) {
                return fail(Error::wrapf(read.error(), "старая копия изменилась: {}"));
            }
            ZTRY(sink_.writeOverlapped(cancel_, std::string_view(buffer.data(), n)));
            reusedAhead_ -= static_cast<std::int64_t>(n);
            report_.copied += static_cast<std::int64_t>(n);
        }
        count();
        return {};
    }

    // One missing run per request: the connection is kept alive between them, and a plain range is what
    // every file host answers correctly, where multipart answers are often wrong or refused.
    Status fetch(std::int64_t begin, std::int64_t end) {
        CancelToken request = cancel_.child();
        HttpRequest req;
        req.url = job_.fileURL;
        req.headers = {{"Accept-Encoding", "identity"},
                       {"User-Agent", "ZarvekLauncher"},
                       {"Range", fmt::format("bytes={}-{}", begin, end - 1)}};
        req.cancel = request;
        ++report_.requests;

        std::optional<Error> verdict;
        std::int64_t got = 0;
        auto onHead = [&](const HttpResponseHead& head) -> Status {
            if (head.status == 206) {
                const std::string expected = fmt::format("bytes {}-{}/{}", begin, end - 1, job_.size);
                if (text::trim(head.header("content-range")) != expected) {
                    verdict = Error("сервер неверно ответил на запрос части файла");
                    return fail(*verdict);
                }
                return {};
            }
            if (head.status == 200) {
                // The server ignores ranges and sends the whole content: it is taken as a plain
                // download from the first byte, the reused bytes no longer count.
                if (head.contentLength && *head.contentLength != job_.size) {
                    verdict = Error(fmt::format("сервер отдаёт файл другого размера ({} байт вместо {})",
                                                *head.contentLength, job_.size));
                    return fail(*verdict);
                }
                if (Status s = sink_.onHead(head); !s) {
                    verdict = s.error();
                    return s;
                }
                report_.wholeBody = true;
                reusedAhead_ = 0;
                count();
                return {};
            }
            verdict = Error(fmt::format("сервер не отдал часть файла (ответ {})", head.status));
            return fail(*verdict);
        };
        auto onBody = [&](std::string_view data) -> Status {
            if (!report_.wholeBody && got + static_cast<std::int64_t>(data.size()) > end - begin) {
                verdict = Error("сервер прислал больше, чем было запрошено");
                return fail(*verdict);
            }
            if (Status s = sink_.write(data); !s) {
                verdict = s.error();
                count();
                return s;
            }
            got += static_cast<std::int64_t>(data.size());
            report_.fetched += static_cast<std::int64_t>(data.size());
            while (!data.empty()) {
                const auto n = std::min(data.size(), kNetBlock);
                data.remove_prefix(n);
                if (hooks_.received) {
                    if (Status s = hooks_.received(static_cast<std::int64_t>(n), request); !s) {
                        const bool stopped =
                            s.error().hasKind(ErrorKind::Cancelled) || s.error().hasKind(ErrorKind::Deadline);
                        verdict = stopped ? noAnswer() : s.error();
                        count();
                        return fail(*verdict);
                    }
                }
            }
            count();
            return {};
        };
        if (hooks_.arm) {
            hooks_.arm(request);
        }
        auto sent = hooks_.client->stream(req, onHead, onBody);
        if (hooks_.disarm) {
            hooks_.disarm();
        }
        request.cancel();
        if (auto e = cancel_.error()) {
            return fail(*e);
        }
        if (verdict) {
            return fail(*verdict);
        }
        if (!sent) {
            return fail(request.cancelled() ? noAnswer() : sent.error());
        }
        if (!report_.wholeBody && got != end - begin) {
            return fail("соединение оборвалось");
        }
        return {};
    }

    const CancelToken& cancel_;
    const DeltaJob& job_;
    const DeltaHooks& hooks_;
    PartialFileSink& sink_;
    File& old_;
    DeltaReport& report_;
    std::int64_t reusedAhead_ = 0;
};

Result<std::string> fetchMap(const CancelToken& cancel, const DeltaJob& job, const DeltaHooks& hooks) {
    CancelToken request = cancel.child();
    HttpRequest req;
    req.url = job.fileURL + std::string(kBlockMapSuffix);
    req.headers = {{"Accept-Encoding", "identity"}, {"User-Agent", "ZarvekLauncher"}};
    req.cancel = request;
    if (hooks.arm) {
        hooks.arm(request);
    }
    auto got = hooks.client->get(req, mapLimit(job));
    if (hooks.disarm) {
        hooks.disarm();
    }
    request.cancel();
    if (auto e = cancel.error()) {
        return fail(*e);
    }
    if (!got) {
        return fail(
            Error::wrapf(request.cancelled() ? noAnswer() : got.error(), "карта блоков не получена: {}"));
    }
    if (hooks.received) {
        // The map came over the network like the content: the meter counts it, the limit applies.
        if (Status s = hooks.received(static_cast<std::int64_t>(got->size()), cancel); !s) {
            return fail(s.error());
        }
    }
    if (sha256Hex(*got) != job.mapHash) {
        return fail("карта блоков не совпала с манифестом");
    }
    return got;
}

// The map and plan kept by an earlier attempt, when they still belong to this content and this old copy.
struct Kept {
    BlockMap map;
    DeltaPlan plan;
};

std::optional<Kept> loadKept(const DeltaJob& job, OldCopyStamp stamp) {
    auto mapBytes = readKept(job.dir, keptMapPath(job.dir, job.hash), mapLimit(job));
    if (!mapBytes || sha256Hex(*mapBytes) != job.mapHash) {
        return std::nullopt;
    }
    auto map = DecodeBlockMap(*mapBytes, job.size, job.blockSize);
    if (!map) {
        return std::nullopt;
    }
    auto planBytes = readKept(job.dir, keptPlanPath(job.dir, job.hash),
                              kPlanHeader + 8 * static_cast<std::size_t>(map->blocks()));
    if (!planBytes) {
        return std::nullopt;
    }
    auto plan = DecodeDeltaPlan(*planBytes, *map, job.mapHash, stamp);
    if (!plan) {
        return std::nullopt;
    }
    return Kept{std::move(*map), std::move(*plan)};
}

}  // namespace

std::filesystem::path keptMapPath(const std::filesystem::path& dir, std::string_view hash) {
    return tmpDir(dir) / (std::string(hash) + std::string(kBlockMapSuffix));
}

std::filesystem::path keptPlanPath(const std::filesystem::path& dir, std::string_view hash) {
    return tmpDir(dir) / (std::string(hash) + ".zplan");
}

void forgetDelta(const std::filesystem::path& dir, std::string_view hash) {
    auto folder = Folder::open(dir);
    if (!folder) {
        return;
    }
    for (const auto& path : {keptMapPath(dir, hash), keptPlanPath(dir, hash)}) {
        if (auto relative = relativeBelow(dir, path)) {
            // A file that is not there, or cannot go, is only a stale plan: the next load refuses it.
            (void)folder->removeFile(*relative);
        }
    }
}

std::string EncodeDeltaPlan(const DeltaPlan& plan, std::string_view mapHash, OldCopyStamp old) {
    std::string out;
    out.reserve(kPlanHeader + 8 * plan.OldOffset.size());
    out += kPlanMagic;
    le::putU32(out, kPlanVersion);
    std::string hash(mapHash.substr(0, 64));
    hash.resize(64, '0');
    out += hash;
    put64(out, old.size);
    put64(out, old.mtimeNanos);
    put64(out, static_cast<std::int64_t>(plan.OldOffset.size()));
    for (std::int64_t offset : plan.OldOffset) {
        put64(out, offset);
    }
    return out;
}

Result<DeltaPlan> DecodeDeltaPlan(std::string_view bytes, const BlockMap& map, std::string_view mapHash,
                                  OldCopyStamp old) {
    if (bytes.size() < kPlanHeader || bytes.substr(0, 4) != kPlanMagic) {
        return fail("план обновления повреждён");
    }
    if (le::getU32(bytes.data() + 4) != kPlanVersion) {
        return fail("план обновления другой версии");
    }
    if (bytes.substr(8, 64) != mapHash) {
        return fail("план обновления составлен для другой карты блоков");
    }
    if (get64(bytes, 72) != old.size || get64(bytes, 80) != old.mtimeNanos) {
        return fail("старая копия изменилась после составления плана");
    }
    const std::int64_t count = get64(bytes, 88);
    // The count is checked against the bytes present before anything is allocated for it.
    if (count != map.blocks() || count < 0 ||
        static_cast<std::uint64_t>(count) != (bytes.size() - kPlanHeader) / 8 ||
        (bytes.size() - kPlanHeader) % 8 != 0) {
        return fail("план обновления повреждён");
    }
    DeltaPlan plan;
    plan.OldOffset.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t offset = get64(bytes, kPlanHeader + 8 * static_cast<std::size_t>(i));
        const std::int64_t length = map.blockLength(i);
        if (offset != -1 && (offset < 0 || offset > old.size - length)) {
            return fail("план обновления повреждён");
        }
        plan.OldOffset[static_cast<std::size_t>(i)] = offset;
        plan.ReusedBytes += offset >= 0 ? length : 0;
    }
    return plan;
}

Status fillFromOldCopy(const CancelToken& cancel, const DeltaJob& job, const DeltaHooks& hooks,
                       PartialFileSink& sink, DeltaReport* report) {
    DeltaReport local;
    DeltaReport& r = report != nullptr ? *report : local;
    r = {};

    // The old copy is read only, and only inside the game folder: a link on the way is refused.
    auto folder = Folder::open(job.dir);
    if (!folder) {
        return fail(Error::wrapf(folder.error(), "старая копия недоступна: {}"));
    }
    auto old = folder->openRead(pathFromUtf8(job.oldPath));
    if (!old) {
        return fail(Error::wrapf(old.error(), "старая копия недоступна: {}"));
    }
    auto info = old->info();
    if (!info || info->type != FileType::Regular) {
        return fail("старая копия недоступна");
    }
    const OldCopyStamp stamp{info->size, info->mtimeNanos};

    std::optional<Kept> kept = loadKept(job, stamp);
    if (kept) {
        r.planKept = true;
    } else {
        forgetDelta(job.dir, job.hash);
        std::string mapBytes = ZTRY(fetchMap(cancel, job, hooks));
        auto map = DecodeBlockMap(mapBytes, job.size, job.blockSize);
        if (!map) {
            return fail(Error::wrapf(map.error(), "карта блоков повреждена: {}"));
        }
        // Kept for a resume; a failed write only costs the map and the scan once more then.
        (void)writeFileAtomicBelow(job.dir, keptMapPath(job.dir, job.hash), mapBytes);
        auto plan = ScanOldCopy(cancel, *old, *map, hooks.scanned);
        if (auto e = cancel.error()) {
            return fail(*e);
        }
        if (!plan) {
            return fail(Error::wrapf(plan.error(), "старая копия не прочитана: {}"));
        }
        r.scanned = true;
        kept = Kept{std::move(*map), std::move(*plan)};
        // As with the map: without the plan a resume scans again, nothing worse.
        (void)writeFileAtomicBelow(job.dir, keptPlanPath(job.dir, job.hash),
                                   EncodeDeltaPlan(kept->plan, job.mapHash, stamp));
    }
    r.reused = kept->plan.ReusedBytes;
    r.toFetch = job.size - r.reused;
    if (kept->plan.ReusedBytes == 0) {
        return fail("в старой копии нет подходящих частей");
    }
    Assembly assembly(cancel, job, hooks, sink, *old, r);
    return assembly.run(segmentsOf(kept->map, kept->plan));
}

}  // namespace zarvek
