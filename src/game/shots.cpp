#include "game/shots.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <semaphore>
#include <set>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/thread_safety.h"
#include "game/thumbnail.h"

namespace zarvek {

namespace {

// At most two thumbnails are made at once in the whole process: decoding is the costly part.
std::counting_semaphore<2> thumbSlots(2);

// Thumbnails being made now: a second request for the same one waits for the first instead of writing
// the same temporary file beside it.
Mutex makingMu;
CondVar makingDone;
std::set<std::string> making GUARDED_BY(makingMu);

struct MakingGuard {
    std::string name;
    ~MakingGuard() {
        {
            MutexLock lock(makingMu);
            making.erase(name);
        }
        makingDone.notifyAll();
    }
};

std::atomic<int> makingNow{0};
std::atomic<int> makingPeak{0};

// The count rises after a slot is acquired and falls before it is released, so makingNow never
// exceeds the two slots.
struct SlotGuard {
    SlotGuard() {
        thumbSlots.acquire();
        int now = ++makingNow;
        // A failed exchange reloads peak, so the loop ends once the stored peak is at least now.
        // If now is 2 and another thread has just stored 2, nothing more is written.
        for (int peak = makingPeak.load(); now > peak && !makingPeak.compare_exchange_weak(peak, now);) {
        }
    }
    ~SlotGuard() {
        --makingNow;
        thumbSlots.release();
    }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
};

Error notFound() {
    return Error("Снимок не найден");
}

// Looked at without following links: a link in the screenshots folder is not a picture of ours.
Result<FileInfo> facts(const std::filesystem::path& p) {
    return fileInfo(p, Links::DoNotFollow);
}

bool isPicture(const Result<FileInfo>& info) {
    return info && info->type == FileType::Regular;
}

// A folder entry's name as the page will send it back, or nothing when the name has no exact UTF-8 form
// (bytes that are not UTF-8 on POSIX, a lone surrogate on Windows, where u8string() throws instead).
// Such a file is left out of the gallery: SA-MP names its pictures in ASCII, and an escaped form would
// have to escape every real "%" too and change the names of ordinary pictures.
std::optional<std::string> exactName(const std::filesystem::path& name) {
    std::string text;
    try {
        text = pathToUtf8(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!text::validUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

// Rounds down for times before 1970 as well: -1500000000 ns gives -2, where plain division would
// give -1.
std::int64_t floorSeconds(std::int64_t ns) {
    return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

}  // namespace

int thumbnailsMadeAtOncePeak() {
    return makingPeak.load();
}

// Only the last path component counts, so a dot in a folder name is no extension. A bare ".png"
// passes here; shotPath and Shots refuse leading dots themselves.
bool shotExt(std::string_view name) {
    std::size_t sep = name.find_last_of("/\\");
    std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    std::string ext = text::toLowerAscii(last.substr(dot));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

// An edited picture has another size or time and so another thumbnail name; the old thumbnail
// stays until cleanThumbs removes it.
std::string thumbName(std::string_view name, std::int64_t size, std::int64_t mtimeNs) {
    std::string key = fmt::format("{}|{}|{}", name, size, mtimeNs);
    return sha1Hex(key).substr(0, 20) + ".jpg";
}

Result<std::filesystem::path> ShotStore::shotsDir() const {
    if (userFiles_.empty()) {
        return fail("Папка «Документы» не найдена");
    }
    return userFiles_ / "SAMP" / "screens";
}

Result<std::filesystem::path> ShotStore::shotPath(std::string_view name) const {
    std::filesystem::path dir = ZTRY(shotsDir());
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name.starts_with(".") || !shotExt(name) || name == "." ||
        name == ".." || !text::validUtf8(name)) {
        return fail(notFound());
    }
    std::filesystem::path p = dir / pathFromUtf8(name);
    if (!isPicture(facts(p))) {
        return fail(notFound());
    }
    return p;
}

Result<ShotList> ShotStore::Shots() const {
    std::filesystem::path dir = ZTRY(shotsDir());
    ShotList list;
    list.Dir = pathToUtf8(dir);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        return list;
    }
    std::vector<Shot> shots;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        std::optional<std::string> exact = exactName(it->path().filename());
        if (!exact || exact->starts_with(".") || !shotExt(*exact)) {
            continue;
        }
        std::string name = std::move(*exact);
        auto f = facts(it->path());
        if (!isPicture(f)) {
            continue;
        }
        shots.push_back({std::move(name), f->size, floorSeconds(f->mtimeNanos)});
    }
    std::sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) {
        if (a.Time != b.Time) {
            return a.Time > b.Time;
        }
        return a.Name > b.Name;
    });
    list.Total = static_cast<std::int64_t>(shots.size());
    if (shots.size() > kShotsListed) {
        shots.resize(kShotsListed);
    }
    list.Shots = std::move(shots);
    return list;
}

Result<std::filesystem::path> ShotStore::ShotFile(std::string_view name, bool full) const {
    std::filesystem::path path = ZTRY(shotPath(name));
    if (full) {
        return path;
    }
    auto f = facts(path);
    if (!f) {
        return fail(
            Error::wrapf(f.error(), "не удалось прочитать сведения о файле {}: {}", pathToUtf8(path)));
    }
    std::filesystem::path thumb = thumbs_ / thumbName(name, f->size, f->mtimeNanos);
    const std::string thumbKey = pathToUtf8(thumb);
    auto made = [&] { return isPicture(facts(thumb)); };
    if (made()) {
        return thumb;
    }
    {
        MutexLock lock(makingMu);
        while (making.contains(thumbKey)) {
            makingDone.wait(lock);
        }
        // Another request may have made it meanwhile.
        if (made()) {
            return thumb;
        }
        making.insert(thumbKey);
    }
    MakingGuard claim{thumbKey};
    SlotGuard slot;
    ZTRY(makeThumb(path, thumb));
    return thumb;
}

Status ShotStore::remove(std::string_view name) const {
    std::filesystem::path path = ZTRY(shotPath(name));
    return removeFile(path);
}

Result<std::filesystem::path> ShotStore::ensureShotsDir() const {
    std::filesystem::path dir = ZTRY(shotsDir());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return fail("Не удалось открыть папку со снимками");
    }
    return dir;
}

void ShotStore::cleanThumbs() const {
    std::error_code ec;
    std::filesystem::directory_iterator it(thumbs_, ec);
    if (ec) {
        return;
    }
    auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.wallNow().time_since_epoch()).count();
    auto maxAge = std::chrono::duration_cast<std::chrono::nanoseconds>(kThumbMaxAge).count();
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        auto f = facts(it->path());
        if (f && now - f->mtimeNanos > maxAge) {
            (void)removeFile(it->path());  // one that cannot go now is tried again at the next clean-up
        }
    }
}

}  // namespace zarvek
