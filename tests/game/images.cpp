/*
 * Builds picture files for tests, either real ones encoded by libjpeg and libpng or byte strings
 * whose headers claim a size the content does not have. The writers encode row by row into memory
 * and hand the finished bytes to writeWhole(), which throws if the file cannot be written. The
 * other two functions return bytes and leave writing them to the caller. They let a test offer a
 * huge claimed size without the cost of a huge picture.
 */
#include "game/images.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "base/file.h"
#include "base/path_text.h"

namespace zarvek::testing {

namespace {

// The pictures are made in memory and written through the file layer, which takes any path; the C
// libraries' own file output would need a narrow name.
void writeWhole(const std::filesystem::path& path, std::string_view data) {
    if (auto written = writeFileAtomic(path, data); !written) {
        throw std::runtime_error("cannot write " + pathToUtf8(path) + ": " + written.error().text());
    }
}

// libpng calls this repeatedly with pieces of the file, so it appends. The io pointer is the
// string that writePng() passed to png_set_write_fn(), which must outlive the writing.
void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

void writeJpeg(const std::filesystem::path& path, int width, int height, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    // Starting from a null buffer, libjpeg allocates one itself and replaces it as the data grows.
    // The pointer and the size are valid only after jpeg_finish_compress(), and the buffer is the
    // caller's to free.
    jpeg_mem_dest(&cinfo, &encoded, &encodedSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set before this call, and the
    // quality after it, or the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red runs from 0 at the left edge to 255 at the right: a width of 5 gives 0, 63, 127,
            // 191, 255. max() keeps a picture one pixel wide or high from dividing by zero.
            row[x * 3] = static_cast<unsigned char>(x * 255 / std::max(1, width - 1));
            row[x * 3 + 1] = static_cast<unsigned char>(y * 255 / std::max(1, height - 1));
            row[x * 3 + 2] = static_cast<unsigned char>((x + y) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const std::string bytes(reinterpret_cast<const char*>(encoded), encodedSize);
    // jpeg_destroy_compress() does not release this buffer. It is freed once copied and before
    // writing, so an exception from writeWhole() cannot leak it.
    std::free(encoded);
    writeWhole(path, bytes);
}

void writePng(const std::filesystem::path& path, int width, int height, bool alpha) {
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, appendToString, nullptr);
    int channels = alpha ? 4 : 3;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red and green repeat every 256 pixels, so x = 299 gives 43.
            row[x * channels] = static_cast<unsigned char>(x & 0xFF);
            row[x * channels + 1] = static_cast<unsigned char>(y & 0xFF);
            row[x * channels + 2] = 0x80;
            if (alpha) {
                // Fully opaque: the flag adds a fourth channel but does not change how the picture
                // looks.
                row[x * channels + 3] = 0xFF;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    writeWhole(path, bytes);
}

namespace {

// Appends one PNG chunk: length, type, data and checksum, with the numbers in big-endian order.
// The length counts the data alone, while the checksum covers type and data; an empty IEND thus
// has length 0 but still a checksum over its four letters.
void chunk(std::string& out, const char* type, const std::string& data) {
    auto be32 = [&](std::uint32_t v) {
        out.push_back(static_cast<char>(v >> 24));
        out.push_back(static_cast<char>(v >> 16));
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string pngHeaderOnly(unsigned width, unsigned height) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    for (unsigned v : {width, height}) {
        ihdr.push_back(static_cast<char>(v >> 24));
        ihdr.push_back(static_cast<char>(v >> 16));
        ihdr.push_back(static_cast<char>(v >> 8));
        ihdr.push_back(static_cast<char>(v));
    }
    // The explicit count is needed because the text contains zero bytes, at which a plain literal
    // would end. Together with the two sizes the header data is 4 + 4 + 5 = 13 bytes.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(out, "IHDR", ihdr);
    // An image stream of a few bytes that would inflate to nothing near the claimed size.
    chunk(out, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk(out, "IEND", "");
    return out;
}

// Works on its own copy of the bytes and changes only the first frame header found; the compressed
// data stays as it was. Throws if there is none.
std::string withJpegSize(std::string jpeg, int width, int height) {
    // Starts behind the two-byte start marker. The bound keeps the highest byte written, i + 8,
    // inside the string.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF &&
            (static_cast<unsigned char>(jpeg[i + 1]) & 0xF0) == 0xC0 &&
            static_cast<unsigned char>(jpeg[i + 1]) != 0xC4) {
            // Marker, segment length and sample precision take the first five bytes; then come
            // height and width, two bytes each, high byte first. A height of 1080 is stored as
            // 0x04 0x38.
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header");
}

}  // namespace zarvek::testing
