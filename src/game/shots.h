#pragma once
// The game's screenshots: the gallery listing, the only way a name from the page becomes a path, the
// thumbnail cache and its clean-up.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace zarvek {

struct Shot {
    std::string Name;
    std::int64_t Size = 0;
    std::int64_t Time = 0;  // seconds since 1970-01-01 UTC
};
template <class V>
void jsonFields(V& v, Shot& s) {
    v("name", s.Name);
    v("size", s.Size);
    v("time", s.Time);
}

struct ShotList {
    std::string Dir;
    std::int64_t Total = 0;
    std::vector<Shot> Shots;
};
template <class V>
void jsonFields(V& v, ShotList& l) {
    v("dir", l.Dir);
    v("total", l.Total);
    v("shots", l.Shots);
}

inline constexpr std::size_t kShotsListed = 240;
inline constexpr Duration kThumbMaxAge = std::chrono::seconds(5184000);

// Whether a file name has one of the picture extensions (".jpg", ".jpeg", ".png", any letter case).
bool shotExt(std::string_view name);

// The thumbnail's file name for a picture of that name, size and modification time (ns since 1970).
std::string thumbName(std::string_view name, std::int64_t size, std::int64_t mtimeNs);

// The most thumbnails that were being made at the same moment since the process started (at most two).
int thumbnailsMadeAtOncePeak();

class ShotStore {
  public:
    // userFilesDir may be empty (no Documents folder); dataDir holds the "thumbs" cache.
    ShotStore(std::filesystem::path userFilesDir, std::filesystem::path dataDir, const Clock& clock)
        : userFiles_(std::move(userFilesDir)), thumbs_(std::move(dataDir) / "thumbs"), clock_(clock) {}

    Result<std::filesystem::path> shotsDir() const;
    Result<std::filesystem::path> shotPath(std::string_view name) const;
    Result<ShotList> Shots() const;
    // The picture itself (full) or its thumbnail, made now when missing.
    Result<std::filesystem::path> ShotFile(std::string_view name, bool full) const;
    // Removes the picture; the log line is the caller's, with the cause given here.
    Status remove(std::string_view name) const;
    // The folder, created when missing, for the file manager.
    Result<std::filesystem::path> ensureShotsDir() const;
    // Removes thumbnails older than 60 days; errors are ignored.
    void cleanThumbs() const;

    const std::filesystem::path& thumbsDir() const { return thumbs_; }

  private:
    std::filesystem::path userFiles_;
    std::filesystem::path thumbs_;
    const Clock& clock_;
};

}  // namespace zarvek
