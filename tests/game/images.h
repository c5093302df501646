#pragma once
// Real picture files for the tests, written with libjpeg-turbo and libpng.

#include <filesystem>
#include <string>

namespace zarvek::testing {

// A colour gradient of that size.
void writeJpeg(const std::filesystem::path& path, int width, int height, int quality = 90);
void writePng(const std::filesystem::path& path, int width, int height, bool alpha = false);
// A PNG with only its header chunk claiming that size, and an empty image stream.
std::string pngHeaderOnly(unsigned width, unsigned height);
// A JPEG file's bytes with its frame header changed to claim another size.
std::string withJpegSize(std::string jpeg, int width, int height);

}  // namespace zarvek::testing
