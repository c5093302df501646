#pragma once
// Thumbnails of screenshots: the picture's header is read first and an oversized picture refused before
// any decoding; the picture is then decoded row by row and scaled on the way, so memory stays a few rows.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace zarvek {

inline constexpr std::int64_t kThumbMaxPixels = 41943040;
inline constexpr int kThumbWidth = 480;
inline constexpr int kThumbQuality = 82;

struct ImageSize {
    int width = 0;
    int height = 0;
};

// Width and height from a JPEG or PNG header; nothing beyond the header is decoded.
Result<ImageSize> readImageHeader(const std::filesystem::path& picture);
Result<ImageSize> imageHeaderOf(std::string_view bytes);

// The size a thumbnail of a picture gets.
ImageSize thumbSize(ImageSize picture);

// Writes a JPEG thumbnail of picture to thumb (through thumb + ".tmp", renamed when complete).
Status makeThumb(const std::filesystem::path& picture, const std::filesystem::path& thumb);

}  // namespace zarvek
