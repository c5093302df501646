#include "game/thumbnail.h"

#include <array>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
// jerror.h needs jpeglib.h before it.
#include <jerror.h>
#include <png.h>

#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"

namespace zarvek {

namespace {

const char* const kTooLarge = "картинка слишком большая";

enum class Format { Jpeg, Png, Unknown };

// n is the count of bytes really read, so a file shorter than its signature ends up as Unknown.
Format formatOf(const unsigned char* head, std::size_t n) {
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return Format::Jpeg;
    }
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(head, kPng, 8) == 0) {
        return Format::Png;
    }
    return Format::Unknown;
}

Error unknownFormat() {
    return Error("картинка не в формате JPEG или PNG");
}

// The product is taken in 64 bits because two int sides can overflow int. The limit itself still
// passes: 8192 x 5120 is exactly kThumbMaxPixels, while 8192 x 5121 is refused.
Status checkSize(ImageSize s) {
    if (s.width <= 0 || s.height <= 0 ||
        static_cast<std::int64_t>(s.width) * static_cast<std::int64_t>(s.height) > kThumbMaxPixels) {
        return fail(kTooLarge);
    }
    return {};
}

// Bilinear scaling fed one source row at a time (RGB, 8 bits): each row is first scaled across, and a
// destination row is made as soon as the two source rows it lies between have arrived.
class RowScaler {
  public:
    RowScaler(ImageSize from, ImageSize to)
        : from_(from),
          to_(to),
          prev_(static_cast<std::size_t>(to.width) * 3),
          cur_(static_cast<std::size_t>(to.width) * 3),
          out_(static_cast<std::size_t>(to.width) * to.height * 3) {
        // The horizontal sample positions are the same for each source row, so they are worked out
        // once here and reused by push.
        xs_.resize(static_cast<std::size_t>(to.width));
        for (int x = 0; x < to.width; ++x) {
            xs_[static_cast<std::size_t>(x)] = sample(x, from.width, to.width);
        }
    }

    // Rows must come top to bottom, each from.width * 3 bytes long. The row is scaled across into
    // cur_, then the destination rows that waited for it are made: none, one or several. With 4
    // source and 4 destination rows, source row 0 yields nothing, row 1 yields output 0, and row 3
    // yields outputs 2 and 3.
    void push(const unsigned char* row) {
        // Swapping keeps the last scaled row as prev_ without a copy; what lands in cur_ is the
        // older row, which the loop overwrites in full.
        std::swap(prev_, cur_);
        for (int x = 0; x < to_.width; ++x) {
            const Sample& s = xs_[static_cast<std::size_t>(x)];
            for (int c = 0; c < 3; ++c) {
                float a = row[s.i0 * 3 + c];
                float b = row[s.i1 * 3 + c];
                cur_[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = a + (b - a) * s.f;
            }
        }
        const int r = pushed_++;
        while (nextOut_ < to_.height) {
            Sample s = sample(nextOut_, from_.height, to_.height);
            // The lower neighbour has not arrived yet, so this output row waits for a later push.
            if (s.i1 > r) {
                break;
            }
            // s.i1 is r or, at the clamped bottom edge, equal to s.i0.
            const std::vector<float>& top = (s.i0 == r) ? cur_ : prev_;
            unsigned char* dst = &out_[static_cast<std::size_t>(nextOut_) * to_.width * 3];
            for (std::size_t i = 0; i < cur_.size(); ++i) {
                // v lies between two values in 0..255, so adding 0.5 and dropping the fraction
                // rounds to the nearest and cannot pass 255.
                float v = top[i] + (cur_[i] - top[i]) * s.f;
                dst[i] = static_cast<unsigned char>(v + 0.5f);
            }
            ++nextOut_;
        }
    }

    // False when the source rows ended before the last destination row could be made.
    bool complete() const { return nextOut_ == to_.height; }
    const std::vector<unsigned char>& pixels() const { return out_; }

  private:
    // Two source indices and the weight of the second: the result is (1 - f) of i0 plus f of i1.
    struct Sample {
        int i0 = 0;
        int i1 = 0;
        float f = 0;
    };
    // Maps the centre of destination pixel d back onto the source. From 1920 to 480, d = 0 gives
    // 0.5 * 4 - 0.5 = 1.5, so pixels 1 and 2 are mixed half and half. A negative position, which
    // arises only when enlarging, is held at 0. At the last pixel both indices become srcLen - 1,
    // so i1 never runs past the source.
    static Sample sample(int d, int srcLen, int dstLen) {
        double pos = (d + 0.5) * srcLen / dstLen - 0.5;
        if (pos < 0) {
            pos = 0;
        }
        int i0 = static_cast<int>(pos);
        if (i0 >= srcLen - 1) {
            return {srcLen - 1, srcLen - 1, 0};
        }
        return {i0, i0 + 1, static_cast<float>(pos - i0)};
    }

    ImageSize from_;
    ImageSize to_;
    std::vector<Sample> xs_;
    std::vector<float> prev_;
    std::vector<float> cur_;
    std::vector<unsigned char> out_;
    // Count of source rows taken so far, hence also the index of the next one.
    int pushed_ = 0;
    int nextOut_ = 0;
};

// Where the decoders read a picture from: a file read in blocks (only as much as the decoder asks for, so a
// header costs a few kilobytes) or bytes already in memory.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes from the current position; 0 at the end.
    virtual Result<std::size_t> read(unsigned char* buffer, std::size_t size) = 0;
    virtual void rewind() = 0;
};

class FileSource final : public ByteSource {
  public:
    explicit FileSource(File file) : file_(std::move(file)) {}
    Result<std::size_t> read(unsigned char* buffer, std::size_t size) override {
        std::size_t n = ZTRY(file_.readAt(reinterpret_cast<char*>(buffer), size, offset_));
        offset_ += static_cast<std::int64_t>(n);
        return n;
    }
    void rewind() override { offset_ = 0; }

  private:
    File file_;
    std::int64_t offset_ = 0;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    Result<std::size_t> read(unsigned char* buffer, std::size_t size) override {
        std::size_t n = std::min(size, bytes_.size() - offset_);
        std::memcpy(buffer, bytes_.data() + offset_, n);
        offset_ += n;
        return n;
    }
    void rewind() override { offset_ = 0; }

  private:
    std::string_view bytes_;
    std::size_t offset_ = 0;
};

// A read for the decoders' callbacks, which leave by longjmp: nothing with a destructor may be alive
// there, so the error is handed over through `error` and the call gives 0.
std::size_t readForDecoder(ByteSource& bytes, unsigned char* buffer, std::size_t size,
                           std::optional<Error>& error) {
    auto n = bytes.read(buffer, size);
    if (!n) {
        error = n.error();
        return 0;
    }
    return *n;
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: the callbacks receive a pointer to mgr and cast it back to the
    // whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated = false;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The text is
// formatted before the jump, so the caller finds it in the struct afterwards.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Negative levels are warnings, the others trace output. Nothing is printed; only a premature end
// of data is remembered, for decodeJpeg to turn into a failure once the rows are read.
void jpegMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    // A picture that ends early is decoded as grey by the library; we call it what it is.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        err->truncated = true;
    }
}

// The decoder's input from a ByteSource, block by block. Its end is handled as the library's own file
// source handles it: an empty input is an error, input that stops early gets an end marker and a warning.
struct JpegSource {
    jpeg_source_mgr mgr{};
    ByteSource* bytes = nullptr;
    bool startOfFile = true;
    std::optional<Error> readError;
    std::array<JOCTET, 64 * 1024> buffer{};
};

void jpegSourceInit(j_decompress_ptr cinfo) {
    reinterpret_cast<JpegSource*>(cinfo->src)->startOfFile = true;
}

boolean jpegSourceFill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    std::size_t got = readForDecoder(*src->bytes, src->buffer.data(), src->buffer.size(), src->readError);
    if (src->readError) {
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (got == 0) {
        if (src->startOfFile) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->mgr.next_input_byte = src->buffer.data();
    src->mgr.bytes_in_buffer = got;
    src->startOfFile = false;
    return TRUE;
}

void jpegSourceSkip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0) {
        return;
    }
    auto left = static_cast<std::size_t>(count);
    while (left > src->mgr.bytes_in_buffer) {
        left -= src->mgr.bytes_in_buffer;
        // Fill never returns false: a suspending source is not needed here.
        (void)(*src->mgr.fill_input_buffer)(cinfo);
    }
    src->mgr.next_input_byte += left;
    src->mgr.bytes_in_buffer -= left;
}

void jpegSourceTerm(j_decompress_ptr) {}

// How far a decoder goes: the header alone answers the size without decoding a row.
enum class DecodeUpTo { Header, Pixels };

// A picture's size and, when decoded, its thumbnail's pixels (RGB rows of thumbSize(size)).
struct Decoded {
    ImageSize size;
    std::vector<unsigned char> pixels;
};

// The decoder state lives outside the function with setjmp, so nothing with a destructor is skipped.
struct JpegDecode {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    JpegSource source;
    bool created = false;
    ~JpegDecode() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
    Error error() const { return source.readError ? *source.readError : Error(err.message); }
};

bool jpegOpen(JpegDecode& d, ByteSource& bytes) {
    d.cinfo.err = jpeg_std_error(&d.err.mgr);
    d.err.mgr.error_exit = jpegErrorExit;
    d.err.mgr.emit_message = jpegMessage;
    if (setjmp(d.err.jump)) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.source.bytes = &bytes;
    d.source.mgr.init_source = jpegSourceInit;
    d.source.mgr.fill_input_buffer = jpegSourceFill;
    d.source.mgr.skip_input_data = jpegSourceSkip;
    d.source.mgr.resync_to_restart = jpeg_resync_to_restart;
    d.source.mgr.term_source = jpegSourceTerm;
    d.cinfo.src = &d.source.mgr;
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

// Decodes with the library's own scaling to the smallest size still at least as large as the target.
bool jpegDecode(JpegDecode& d, ImageSize target, std::unique_ptr<RowScaler>& scaler,
                std::vector<unsigned char>& row) {
    if (setjmp(d.err.jump)) {
        return false;
    }
    d.cinfo.out_color_space = JCS_RGB;
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = 1;
    // Tries the strongest reduction first, with sides rounded up. For 1920x1080 and a 480x270
    // target, 1/8 gives 240x135, which is too small, and 1/4 gives 480x270, which is taken. If
    // none fits, the picture is decoded at full size.
    for (unsigned denom : {8u, 4u, 2u}) {
        auto w = (d.cinfo.image_width + denom - 1) / denom;
        auto h = (d.cinfo.image_height + denom - 1) / denom;
        if (w >= static_cast<unsigned>(target.width) && h >= static_cast<unsigned>(target.height)) {
            d.cinfo.scale_denom = denom;
            break;
        }
    }
    d.cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d.cinfo);
    // jpeg_start_decompress fills in the reduced size, so the scaler and the row buffer are made
    // after it. Built from the header's size, the scaler would wait for rows that never come.
    ImageSize decoded{static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height)};
    scaler = std::make_unique<RowScaler>(decoded, target);
    row.resize(static_cast<std::size_t>(decoded.width) * 3);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&d.cinfo, rows, 1);
        scaler->push(row.data());
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

Result<Decoded> decodeJpeg(ByteSource& bytes, DecodeUpTo upTo) {
    JpegDecode d;
    if (!jpegOpen(d, bytes)) {
        return fail(d.error());
    }
    ImageSize size{static_cast<int>(std::min<JDIMENSION>(d.cinfo.image_width, 1u << 30)),
                   static_cast<int>(std::min<JDIMENSION>(d.cinfo.image_height, 1u << 30))};
    if (upTo == DecodeUpTo::Header) {
        return Decoded{size, {}};
    }
    ZTRY(checkSize(size));
    std::unique_ptr<RowScaler> scaler;
    std::vector<unsigned char> row;
    if (!jpegDecode(d, thumbSize(size), scaler, row)) {
        return fail(d.error());
    }
    if (d.err.truncated || !scaler->complete()) {
        return fail("картинка обрывается раньше времени");
    }
    return Decoded{size, scaler->pixels()};
}

// ---- PNG ----

struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ByteSource* bytes = nullptr;
    std::optional<Error> readError;
    std::string message;
    ~PngDecode() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }
    Error error() const { return readError ? *readError : Error(message); }
};

// libpng does not allow its error handler to return either. The text is copied into the string
// first, as the pointer belongs to the library.
void pngError(png_structp png, png_const_charp message) {
    auto* d = static_cast<PngDecode*>(png_get_error_ptr(png));
    d->message = message;
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng asks for exactly `length` bytes; less is an error, worded as its own file reader words it.
void pngRead(png_structp png, png_bytep data, png_size_t length) {
    auto* d = static_cast<PngDecode*>(png_get_io_ptr(png));
    std::size_t got = 0;
    while (got < length) {
        std::size_t n = readForDecoder(*d->bytes, data + got, length - got, d->readError);
        if (n == 0) {
            png_error(png, "Read Error");
        }
        got += n;
    }
}

bool pngOpen(PngDecode& d, ByteSource& bytes) {
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, pngError, pngWarning);
    if (d.png == nullptr) {
        d.message = "нет памяти для PNG";
        return false;
    }
    d.info = png_create_info_struct(d.png);
    if (d.info == nullptr) {
        d.message = "нет памяти для PNG";
        return false;
    }
    if (setjmp(png_jmpbuf(d.png))) {
        return false;
    }
    // Text and colour-profile chunks are small in a real screenshot; a compressed one that swells is cut off.
    png_set_chunk_malloc_max(d.png, 1 << 20);
    d.bytes = &bytes;
    png_set_read_fn(d.png, &d, pngRead);
    png_read_info(d.png, d.info);
    return true;
}

bool pngDecode(PngDecode& d, ImageSize size, std::unique_ptr<RowScaler>& scaler,
               std::vector<unsigned char>& image) {
    if (setjmp(png_jmpbuf(d.png))) {
        return false;
    }
    // These transforms bring the different colour types to four 8-bit channels, which rowBytes
    // relies on: palette and low-bit grey are expanded, 16 bits are cut to 8, and grey is spread
    // to RGB. A tRNS chunk becomes alpha; a picture with neither gets 0xFF as its cover.
    png_set_expand(d.png);
    png_set_strip_16(d.png);
    png_set_gray_to_rgb(d.png);
    png_byte colorType = png_get_color_type(d.png, d.info);
    bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;
    if (!alpha) {
        png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
    }
    int passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    std::size_t rowBytes = static_cast<std::size_t>(size.width) * 4;
    scaler = std::make_unique<RowScaler>(size, thumbSize(size));
    std::vector<unsigned char> rgb(static_cast<std::size_t>(size.width) * 3);
    auto feed = [&](const unsigned char* rgba) {
        // Colours weighted by their cover, as over black: a see-through pixel comes out dark.
        for (int x = 0; x < size.width; ++x) {
            unsigned a = rgba[x * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                // Colour 200 with alpha 128 gives (25600 + 127) / 255 = 100. Adding 127 rounds to
                // the nearest, and at alpha 255 the colour comes out unchanged.
                rgb[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    static_cast<unsigned char>((rgba[x * 4 + c] * a + 127) / 255);
            }
        }
        scaler->push(rgb.data());
    };
    // A row is final only after the last pass, so an interlaced picture is held whole at four
    // bytes a pixel, up to 160 MiB at kThumbMaxPixels. Otherwise one row buffer is reused.
    if (passes > 1) {
        // Interlaced pictures come in seven passes over the whole image; they are rare for screenshots.
        image.resize(rowBytes * static_cast<std::size_t>(size.height));
        std::vector<png_bytep> rows(static_cast<std::size_t>(size.height));
        for (int y = 0; y < size.height; ++y) {
            rows[static_cast<std::size_t>(y)] = &image[rowBytes * static_cast<std::size_t>(y)];
        }
        png_read_image(d.png, rows.data());
        for (int y = 0; y < size.height; ++y) {
            feed(rows[static_cast<std::size_t>(y)]);
        }
    } else {
        image.resize(rowBytes);
        for (int y = 0; y < size.height; ++y) {
            png_read_row(d.png, image.data(), nullptr);
            feed(image.data());
        }
    }
    // Reads on to the closing chunk, so a file cut off after its pixel data fails as well.
    png_read_end(d.png, nullptr);
    return true;
}

Result<Decoded> decodePng(ByteSource& bytes, DecodeUpTo upTo) {
    PngDecode d;
    if (!pngOpen(d, bytes)) {
        return fail(d.error());
    }
    png_uint_32 w = png_get_image_width(d.png, d.info);
    png_uint_32 h = png_get_image_height(d.png, d.info);
    ImageSize size{static_cast<int>(std::min<png_uint_32>(w, 1u << 30)),
                   static_cast<int>(std::min<png_uint_32>(h, 1u << 30))};
    if (upTo == DecodeUpTo::Header) {
        return Decoded{size, {}};
    }
    ZTRY(checkSize(size));
    std::unique_ptr<RowScaler> scaler;
    std::vector<unsigned char> image;
    if (!pngDecode(d, size, scaler, image)) {
        return fail(d.error());
    }
    return Decoded{size, scaler->pixels()};
}

Result<Decoded> decode(ByteSource& bytes, DecodeUpTo upTo) {
    unsigned char head[8] = {};
    std::size_t n = 0;
    while (n < sizeof head) {
        std::size_t got = ZTRY(bytes.read(head + n, sizeof head - n));
        if (got == 0) {
            break;
        }
        n += got;
    }
    bytes.rewind();
    switch (formatOf(head, n)) {
        case Format::Jpeg:
            return decodeJpeg(bytes, upTo);
        case Format::Png:
            return decodePng(bytes, upTo);
        case Format::Unknown:
            break;
    }
    return fail(unknownFormat());
}

// ---- JPEG writing ----

// The encoder's output collected in memory, a block at a time.
struct JpegDestination {
    jpeg_destination_mgr mgr{};
    std::string out;
    std::array<JOCTET, 64 * 1024> buffer{};
};

void jpegDestinationInit(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dst->mgr.next_output_byte = dst->buffer.data();
    dst->mgr.free_in_buffer = dst->buffer.size();
}

boolean jpegDestinationEmpty(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
    // Called with the whole buffer full, whatever free_in_buffer says.
    dst->out.append(reinterpret_cast<const char*>(dst->buffer.data()), dst->buffer.size());
    dst->mgr.next_output_byte = dst->buffer.data();
    dst->mgr.free_in_buffer = dst->buffer.size();
    return TRUE;
}

void jpegDestinationTerm(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dst->out.append(reinterpret_cast<const char*>(dst->buffer.data()),
                    dst->buffer.size() - dst->mgr.free_in_buffer);
}

struct JpegEncode {
    jpeg_compress_struct cinfo{};
    JpegError err{};
    JpegDestination destination;
    bool created = false;
    ~JpegEncode() {
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
    }
};

bool jpegWrite(JpegEncode& e, ImageSize size, const std::vector<unsigned char>& rgb) {
    e.cinfo.err = jpeg_std_error(&e.err.mgr);
    e.err.mgr.error_exit = jpegErrorExit;
    if (setjmp(e.err.jump)) {
        return false;
    }
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    e.destination.mgr.init_destination = jpegDestinationInit;
    e.destination.mgr.empty_output_buffer = jpegDestinationEmpty;
    e.destination.mgr.term_destination = jpegDestinationTerm;
    e.cinfo.dest = &e.destination.mgr;
    e.cinfo.image_width = static_cast<JDIMENSION>(size.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(size.height);
    e.cinfo.input_components = 3;
    e.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, kThumbQuality, TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    std::size_t stride = static_cast<std::size_t>(size.width) * 3;
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        JSAMPROW row[1] = {const_cast<unsigned char*>(&rgb[e.cinfo.next_scanline * stride])};
        jpeg_write_scanlines(&e.cinfo, row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

Result<FileSource> openRead(const std::filesystem::path& path) {
    auto file = File::openRead(path);
    if (!file) {
        return fail(Error::wrapf(file.error(), "не удалось открыть файл {}: {}", pathToUtf8(path)));
    }
    return FileSource(std::move(*file));
}

}  // namespace

// Never enlarges. 1920x1080 becomes 480x270; a 10000x10 strip would come to height 0 and is held
// at 1. The product needs 64 bits, since a header can claim a side of up to 2^30.
ImageSize thumbSize(ImageSize picture) {
    if (picture.width <= kThumbWidth) {
        return picture;
    }
    std::int64_t h = static_cast<std::int64_t>(picture.height) * kThumbWidth / picture.width;
    return {kThumbWidth, static_cast<int>(std::max<std::int64_t>(1, h))};
}

Result<ImageSize> readImageHeader(const std::filesystem::path& picture) {
    FileSource source = ZTRY(openRead(picture));
    return ZTRY(decode(source, DecodeUpTo::Header)).size;
}

Result<ImageSize> imageHeaderOf(std::string_view bytes) {
    if (bytes.empty()) {
        return fail(unknownFormat());
    }
    MemorySource source(bytes);
    return ZTRY(decode(source, DecodeUpTo::Header)).size;
}

Status makeThumb(const std::filesystem::path& picture, const std::filesystem::path& thumb) {
    ImageSize size;
    std::vector<unsigned char> pixels;
    {
        // Only the header is read before the size check: an oversized picture is refused undecoded.
        FileSource source = ZTRY(openRead(picture));
        size = ZTRY(decode(source, DecodeUpTo::Header)).size;
        ZTRY(checkSize(size));
        source.rewind();
        pixels = ZTRY(decode(source, DecodeUpTo::Pixels)).pixels;
    }
    JpegEncode encode;
    if (!jpegWrite(encode, thumbSize(size), pixels)) {
        return fail(Error(encode.err.message));
    }
    // Through thumb + ".tmp" and a rename, the temporary file removed on failure: a reader never sees
    // half a thumbnail, and a failed one leaves nothing behind.
    return writeFileAtomic(thumb, encode.destination.out);
}

}  // namespace zarvek
