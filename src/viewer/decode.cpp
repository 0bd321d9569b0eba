/*
 * Turns the bytes of a picture file into RGBA pixels that fit the caller's limits. decode_picture
 * chooses a decoder by the leading bytes, and the decoder asks downscale_factor for a whole-number
 * shrink k. Rows then usually go top to bottom through a RowSink, which averages k × k blocks as
 * they arrive; WebP shrinks inside its library, and an interlaced PNG that needs no shrinking is
 * read straight into the result. A Picture carries the file's own size beside the size of its
 * pixels. Failures come back as sentences, and libpng and libjpeg report theirs by a longjmp into
 * the decoder.
 */
#include "viewer/decode.hpp"

#include "platform/image_codecs.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace tallowin::viewer {
namespace {

// A picture library's own words, as a sentence of the viewer's: "damaged PNG
// data: not enough image data". The viewer's own sentences stand as they are.
std::string damaged(std::string_view kind, std::string_view said) {
    // A library that gave no reason leaves an empty text, and the sentence then ends without a
    // colon.
    if (said.empty()) return fmt::format("damaged {} data", kind);
    if (said == "the file ends early") return std::string(said);
    std::string words(said);
    // Lowers the first letter so the words can follow a colon, but only when the second is not a
    // capital too: "Not enough data" becomes "not enough data", while "CRC error" keeps its
    // abbreviation.
    if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && !(words[1] >= 'A' && words[1] <= 'Z'))
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return fmt::format("damaged {} data: {}", kind, words);
}

using Bytes = std::span<const std::uint8_t>;

// Division rounded up, so a partial block at the right or bottom edge still gets a pixel: 10
// columns at k = 4 give 3. b must not be 0.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Takes source rows top to bottom and keeps their average over k × k blocks.
class RowSink {
public:
    // k must be at least 1, which downscale_factor ensures. The output is allocated whole and
    // zeroed here; the accumulator exists only when there is something to average.
    RowSink(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t k)
        : src_w_(src_w), src_h_(src_h), k_(k),
          dst_w_(static_cast<std::uint32_t>(ceil_div(src_w, k))),
          dst_h_(static_cast<std::uint32_t>(ceil_div(src_h, k))) {
        out_.resize(std::size_t{dst_w_} * dst_h_ * 4);
        if (k_ > 1) acc_.assign(std::size_t{dst_w_} * 4, 0);
    }

    // row must hold src_w_ × 4 bytes. Rows past the declared height are ignored, so a caller that
    // pushes too many cannot write beyond out_.
    void push(const std::uint8_t* row) {
        if (y_ >= src_h_) return;
        // Without shrinking, source and output rows are the same size and a plain copy replaces
        // the sums.
        if (k_ == 1) {
            std::memcpy(out_.data() + std::size_t{y_} * src_w_ * 4, row, std::size_t{src_w_} * 4);
            ++y_;
            return;
        }
        for (std::uint32_t x = 0; x < src_w_; ++x) {
            // One output row of sums is enough, because rows arrive in order: source column x adds
            // to block x / k_, so at k = 4 columns 4 to 7 all land in block 1.
            std::uint64_t* a = acc_.data() + std::size_t{x / k_} * 4;
            for (int c = 0; c < 4; ++c) a[c] += row[std::size_t{x} * 4 + c];
        }
        ++y_;
        // The second test closes the last block when the height is no multiple of k; without it
        // the bottom rows would stay in the sums and never reach the output.
        if (y_ % k_ == 0 || y_ == src_h_) flush();
    }

    [[nodiscard]] bool complete() const { return y_ >= src_h_; }

    // Rows that were never pushed become transparent, so the pixel buffer is complete whatever
    // came in. width and height are the file's own size, kept apart from the shrunken one. The
    // buffer is moved out, so the sink is spent afterwards.
    Picture finish(std::uint64_t width, std::uint64_t height) {
        while (!complete()) push_transparent();
        return Picture{width, height, dst_w_, dst_h_, std::move(out_)};
    }

    void push_transparent() {
        // The blank row is made on first use and kept, since most pictures need none.
        if (blank_.empty()) blank_.assign(std::size_t{src_w_} * 4, 0);
        push(blank_.data());
    }

private:
    // Turns the sums into one output row and zeroes them for the next block. It runs after y_ has
    // advanced, hence the y_ - 1 in its arithmetic.
    void flush() {
        // Rows actually gathered in this block: with 10 rows and k = 4, the last call has y_ = 10,
        // so rows is 10 - 8 = 2 and dy is 2.
        const std::uint32_t rows = y_ - (y_ - 1) / k_ * k_;
        const std::uint32_t dy = (y_ - 1) / k_;
        std::uint8_t* dst = out_.data() + std::size_t{dy} * dst_w_ * 4;
        for (std::uint32_t dx = 0; dx < dst_w_; ++dx) {
            // The rightmost block may be narrower as well: 10 columns at k = 4 leave 10 - 8 = 2
            // for dx = 2. Dividing by k × k there would darken the edge.
            const std::uint64_t cols = std::min<std::uint64_t>(k_, src_w_ - std::uint64_t{dx} * k_);
            const std::uint64_t n = cols * rows;
            for (int c = 0; c < 4; ++c) {
                std::uint64_t& a = acc_[std::size_t{dx} * 4 + c];
                // Adding half the divisor rounds to nearest: a sum of 7 over 4 pixels gives (7 +
                // 2) / 4 = 2, not 1.
                dst[std::size_t{dx} * 4 + c] = static_cast<std::uint8_t>((a + n / 2) / n);
                a = 0;
            }
        }
    }

    std::uint32_t src_w_, src_h_, k_, dst_w_, dst_h_;
    // Source rows taken so far; it picks the output row and tells when a block is full.
    std::uint32_t y_ = 0;
    // Sums per output column and channel. 32 bits would overflow in a block of more than
    // 16,843,009 pixels at 255.
    std::vector<std::uint64_t> acc_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> blank_;
};

base::Error too_large(std::uint64_t w, std::uint64_t h) {
    return base::Error{fmt::format("a picture of {} × {} pixels is too large to show", w, h), {}};
}

// ---------------- PNG ----------------

struct PngReader {
    // The caller's bytes are only viewed, so they must outlive the read. at never passes their
    // end, which keeps the subtraction in png_read_bytes from wrapping.
    Bytes bytes;
    std::size_t at = 0;
    std::string error;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    // libpng expects exactly n bytes or an error. png_error does not return, so the copy below
    // runs only when they are all there; damaged() passes this sentence through unchanged.
    if (n > r->bytes.size() - r->at) png_error(png, "the file ends early");
    std::memcpy(out, r->bytes.data() + r->at, n);
    r->at += n;
}

// libpng's error callback must not return. The message is copied before the jump because libpng
// may have built it in a stack buffer that the jump abandons.
void png_fail(png_structp png, png_const_charp message) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    r->error = message;
    png_longjmp(png, 1);
}

// Warnings are dropped; libpng carries on after them.
void png_quiet(png_structp, png_const_charp) {}

base::Result<Picture> decode_png(Bytes bytes, DecodeLimits limits) {
    PngReader reader{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_fail, png_quiet);
    if (!png) return base::fail("out of memory");
    png_infop info = png_create_info_struct(png);
    // Everything the body fills lives here, before the jump point, so a
    // longjmp out of libpng skips no destructor.
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> all;
    std::vector<png_bytep> rows;
    std::optional<RowSink> sink;
    std::uint64_t width = 0, height = 0;
    // An error in the libpng calls below comes back here with a nonzero value, and the read struct
    // is freed before the stored message is reported.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return base::fail(damaged("PNG", reader.error));
    }
    png_set_read_fn(png, &reader, png_read_bytes);
    // Raises libpng's default limit of a million pixels a side, so that very wide or tall pictures
    // can still be read and shrunk.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // These four transforms make each row 8-bit RGBA whatever the file holds: palettes, low-depth
    // grey and transparency chunks are expanded, 16 bits cut to 8, grey spread over three
    // channels, and opaque alpha added where there is none. The buffers and RowSink count on 4
    // bytes a pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    std::uint32_t k = downscale_factor(width, height, limits);
    std::uint32_t rows_w = static_cast<std::uint32_t>(width), rows_h = static_cast<std::uint32_t>(height);
    const bool first_pass_only = k > 1 && interlaced;
    if (first_pass_only) {
        // The first Adam7 pass alone: one pixel of every 8 × 8 block, read
        // without the full-size buffer that interlacing otherwise needs.
        rows_w = PNG_PASS_COLS(rows_w, 0);
        rows_h = PNG_PASS_ROWS(rows_h, 0);
        // The factor is worked out anew for the small pass: a 10000 × 10000 picture with a side
        // limit of 1000 starts at k = 10, its first pass is 1250 × 1250, and k becomes 2, giving
        // 625 × 625.
        k = downscale_factor(rows_w, rows_h, limits);
    } else if (interlaced) {
        // Lets png_read_image run all the passes and put their pixels in place.
        png_set_interlace_handling(png);
    }
    // Puts the transforms into effect; it must follow them and come before the first row is read.
    png_read_update_info(png, info);
    if (first_pass_only || !interlaced) {
        row.resize(std::size_t{static_cast<std::uint32_t>(width)} * 4);
        sink.emplace(rows_w, rows_h, k);
        for (std::uint32_t y = 0; y < rows_h; ++y) {
            png_read_row(png, row.data(), nullptr);
            sink->push(row.data());
        }
    } else {
        // Reached only with k = 1, so the full-size buffer is within max_pixels. Later passes fill
        // gaps left by earlier ones, so all rows must be in memory together; the buffer then
        // becomes the result without a copy.
        all.resize(std::size_t{rows_w} * rows_h * 4);
        rows.resize(rows_h);
        for (std::uint32_t y = 0; y < rows_h; ++y) rows[y] = all.data() + std::size_t{y} * rows_w * 4;
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        return Picture{width, height, rows_w, rows_h, std::move(all)};
    }
    // The rest of the file is left unread: later passes after a first-pass read, and chunks behind
    // the pixel data, so damage there does not lose the picture.
    png_destroy_read_struct(&png, &info, nullptr);
    return sink->finish(width, height);
}

// ---------------- JPEG ----------------

struct JpegError {
    // Must stay the first member: jpeg_fail gets a pointer to mgr and casts it back to the whole
    // JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    std::array<char, JMSG_LENGTH_MAX> message;
};

// Replaces libjpeg's default handler, which ends the process. The text is formatted into
// JpegError, which belongs to decode_jpeg's frame and so survives the jump.
void jpeg_fail(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    e->mgr.format_message(info, e->message.data());
    std::longjmp(e->jump, 1);
}

// Warnings and traces are silenced, so a JPEG whose damage libjpeg only warns about still yields a
// picture.
void jpeg_quiet(j_common_ptr, int) {}

base::Result<Picture> decode_jpeg(Bytes bytes, DecodeLimits limits) {
    auto codec = platform::jpeg_codec();
    if (!codec) return std::unexpected(codec.error());
    const platform::JpegApi& jpeg = **codec;
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg.std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> rgba;
    std::optional<RowSink> sink;
    // jpeg_fail lands here. The vectors and the sink are declared above this point, so they are
    // destroyed normally on return.
    if (setjmp(err.jump)) {
        jpeg.destroy_decompress(&info);
        return base::fail(damaged("JPEG", err.message.data()));
    }
    jpeg.create_decompress(&info, JPEG_LIB_VERSION, sizeof info);
    jpeg.mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg.read_header(&info, TRUE);
    const std::uint64_t width = info.image_width, height = info.image_height;
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so these files are asked for as
    // CMYK and converted in the row loop. Both output formats take 4 bytes a pixel, which is why
    // raw has one size.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // The decoder itself shrinks by up to 8; the sink does the rest.
    std::uint32_t k = downscale_factor(width, height, limits);
    info.scale_num = 1;
    // Takes the largest of 8, 4, 2 and 1 that does not exceed k. With 5000 × 1000 pixels and a
    // side limit of 1000, k is 5 and the decoder shrinks by 4 to 1250 × 250; the new k of 2 then
    // gives 625 × 125.
    info.scale_denom = k >= 8 ? 8 : k >= 4 ? 4 : k >= 2 ? 2 : 1;
    jpeg.calc_output_dimensions(&info);
    k = downscale_factor(info.output_width, info.output_height, limits);
    jpeg.start_decompress(&info);
    const std::uint32_t w = info.output_width;
    raw.resize(std::size_t{w} * 4);
    rgba.resize(std::size_t{w} * 4);
    sink.emplace(w, info.output_height, k);
    while (info.output_scanline < info.output_height) {
        JSAMPROW r = raw.data();
        jpeg.read_scanlines(&info, &r, 1);
        if (cmyk) {
            // Adobe's files store CMYK inverted, as nearly all CMYK JPEGs are.
            for (std::uint32_t x = 0; x < w; ++x) {
                const unsigned kk = raw[x * 4 + 3];
                // With inverted values 255 means no ink, so colour times black over 255 is already
                // the RGB value: 200 with black at 128 gives 25600 / 255 = 100.
                for (int c = 0; c < 3; ++c) rgba[x * 4 + c] = static_cast<std::uint8_t>(raw[x * 4 + c] * kk / 255);
                rgba[x * 4 + 3] = 255;
            }
            sink->push(rgba.data());
        } else {
            sink->push(raw.data());
        }
    }
    jpeg.finish_decompress(&info);
    jpeg.destroy_decompress(&info);
    return sink->finish(width, height);
}

// ---------------- GIF (first frame) ----------------

struct GifReader {
    Bytes bytes;
    std::size_t at = 0;
};

// Returns a short count at the end of the data, which giflib takes as a read error.
int gif_read_bytes(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), r->bytes.size() - r->at);
    std::memcpy(out, r->bytes.data() + r->at, take);
    r->at += take;
    return static_cast<int>(take);
}

// Closes the file on each return of decode_gif. The pointer is null when opening failed, hence the
// test.
struct GifCloser {
    const platform::GifApi& api;
    GifFileType* gif;
    ~GifCloser() {
        int e = 0;
        if (gif) api.close_read(gif, &e);
    }
};

base::Result<Picture> decode_gif(Bytes bytes, DecodeLimits limits) {
    auto codec = platform::gif_codec();
    if (!codec) return std::unexpected(codec.error());
    const platform::GifApi& api = **codec;
    GifReader reader{bytes, 0};
    int error = 0;
    GifCloser file{api, api.open_read(&reader, gif_read_bytes, &error)};
    GifFileType* gif = file.gif;
    // No file object exists yet, so the reason comes from the error variable; later failures read
    // gif->Error through the lambda.
    if (!gif) return base::fail(damaged("GIF", api.error_string(error) ? api.error_string(error) : ""));
    const auto fail = [&] {
        const char* s = api.error_string(gif->Error);
        return base::fail(damaged("GIF", s ? s : ""));
    };
    // The size is that of the logical screen, not of the first frame, which may cover just part of
    // it.
    const std::uint32_t sw = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    const std::uint32_t sh = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    if (sw == 0 || sh == 0) return base::fail("the GIF has no size");
    int transparent = -1;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    // Walks the records up to the first image. A graphics control extension ahead of it may name a
    // transparent colour index; -1 matches no index, so without one nothing is transparent.
    for (;;) {
        if (api.get_record_type(gif, &type) == GIF_ERROR) return fail();
        if (type == TERMINATE_RECORD_TYPE) return base::fail("the GIF holds no picture");
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (api.get_extension(gif, &code, &ext) == GIF_ERROR) return fail();
            // The first byte is the block's length, checked before the fields are read; the low
            // bit of the flags says whether the index in byte 4 counts.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
            // The remaining sub-blocks must be read to the end, or the next record would start in
            // the middle of this one.
            while (ext) {
                if (api.get_extension_next(gif, &ext) == GIF_ERROR) return fail();
            }
        }
    }
    if (api.get_image_desc(gif) == GIF_ERROR) return fail();
    const GifImageDesc& d = gif->Image;
    // The frame's own colour table goes before the file's shared one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return base::fail("the GIF has no colour table");
    const std::uint32_t iw = static_cast<std::uint32_t>(std::max(d.Width, 0));
    const std::uint32_t ih = static_cast<std::uint32_t>(std::max(d.Height, 0));
    const std::uint32_t k = downscale_factor(sw, sh, limits);
    // Interlaced rows arrive out of order and must be gathered first.
    std::vector<std::uint8_t> gathered;
    if (d.Interlace) {
        // gathered takes one byte a pixel, so this bounds it by the bytes of the largest RGBA
        // result: for a limit of 1,000,000 pixels, 4,000,000 indices.
        if (std::uint64_t{iw} * ih > limits.max_pixels * 4) return std::unexpected(too_large(sw, sh));
        gathered.resize(std::size_t{iw} * ih);
        // First row and step of the four passes. A frame of 10 rows arrives as 0, 8, then 4, then
        // 2, 6, then 1, 3, 5, 7, 9.
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (std::uint32_t y = kStart[pass]; y < ih; y += kStep[pass])
                if (api.get_line(gif, gathered.data() + std::size_t{y} * iw, static_cast<int>(iw)) == GIF_ERROR)
                    return fail();
    }
    RowSink sink(sw, sh, k);
    std::vector<std::uint8_t> line(iw), row(std::size_t{sw} * 4);
    for (std::uint32_t y = 0; y < sh; ++y) {
        // Canvas row to frame row: with Top at 5, canvas row 5 shows frame row 0. Canvas rows the
        // frame does not reach are transparent.
        const std::int64_t r = std::int64_t{y} - d.Top;
        if (r < 0 || r >= ih) {
            sink.push_transparent();
            continue;
        }
        const std::uint8_t* idx = line.data();
        if (d.Interlace) {
            idx = gathered.data() + std::size_t(r) * iw;
        } else if (api.get_line(gif, line.data(), static_cast<int>(iw)) == GIF_ERROR) {
            return fail();
        }
        // Pixels skipped below keep this zero, so they are transparent rather than left over from
        // the previous row.
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < iw; ++x) {
            const std::int64_t sx = std::int64_t{x} + d.Left;
            // Skips pixels off the canvas, transparent ones, and indices past the end of the
            // colour table, which would read outside it.
            if (sx < 0 || sx >= sw || idx[x] == transparent || idx[x] >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[idx[x]];
            std::uint8_t* p = row.data() + std::size_t(sx) * 4;
            p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
        }
        sink.push(row.data());
    }
    return sink.finish(sw, sh);
}

// ---------------- WebP ----------------

base::Result<Picture> decode_webp(Bytes bytes, DecodeLimits limits) {
    auto codec = platform::webp_codec();
    if (!codec) return std::unexpected(codec.error());
    const platform::WebpApi& webp = **codec;
    WebPDecoderConfig config;
    // config has no valid content until this call fills it; the call fails when the library's ABI
    // differs from the headers'.
    if (!webp.init_decoder_config(&config, WEBP_DECODER_ABI_VERSION)) return base::fail("the WebP decoder does not match its library");
    // Reads the size and flags from the header alone, so animation is refused and scaling chosen
    // before any pixels are decoded.
    if (webp.get_features(bytes.data(), bytes.size(), &config.input, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK)
        return base::fail("damaged WebP data");
    if (config.input.has_animation) return base::fail("animated WebP pictures are not shown");
    const std::uint64_t width = static_cast<std::uint64_t>(config.input.width);
    const std::uint64_t height = static_cast<std::uint64_t>(config.input.height);
    const std::uint32_t k = downscale_factor(width, height, limits);
    if (k > 1) {
        config.options.use_scaling = 1;
        // Rounded up as in RowSink, so the scaled size is the one downscale_factor tested against
        // the limits.
        config.options.scaled_width = static_cast<int>(ceil_div(width, k));
        config.options.scaled_height = static_cast<int>(ceil_div(height, k));
    }
    config.output.colorspace = MODE_RGBA;
    if (webp.decode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) {
        // The output buffer belongs to the library and is given back on this path as well as after
        // the copy.
        webp.free_dec_buffer(&config.output);
        return base::fail("damaged WebP data");
    }
    const auto w = static_cast<std::uint32_t>(config.output.width);
    const auto h = static_cast<std::uint32_t>(config.output.height);
    Picture p{width, height, w, h, {}};
    p.rgba.resize(std::size_t{w} * h * 4);
    const WebPRGBABuffer& out = config.output.u.RGBA;
    // Copied row by row because the library's stride may be longer than w × 4, while Picture's
    // rows are packed.
    for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(p.rgba.data() + std::size_t{y} * w * 4, out.rgba + std::size_t{y} * out.stride, std::size_t{w} * 4);
    webp.free_dec_buffer(&config.output);
    return p;
}

// ---------------- BMP ----------------

std::uint32_t le32(Bytes b, std::size_t at) {
    // The caller must have checked that 4 bytes exist at this place. The top byte is made unsigned
    // before the shift, as a byte of 128 or more would otherwise reach the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// A channel's bits as 0..255.
std::uint8_t from_mask(std::uint32_t v, std::uint32_t mask) {
    // An absent channel reads as 0; this also keeps the shift and the division below away from an
    // empty mask.
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t max = mask >> shift;
    // Scales to the full range: with mask 0x7c00 the shift is 10 and max 31, so a stored 16
    // becomes 16 × 255 / 31 = 131.
    return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / max);
}

base::Result<Picture> decode_bmp(Bytes b, DecodeLimits limits) {
    // 14 bytes of file header and the smallest picture header of 12; the reads up to byte 25 rely
    // on it.
    if (b.size() < 26) return base::fail("the BMP file ends early");
    const std::uint32_t offset = le32(b, 10);
    const std::uint32_t header = le32(b, 14);
    std::int64_t w = 0, h = 0;
    std::uint16_t bpp = 0;
    std::uint32_t compression = 0, colors = 0;
    std::array<std::uint32_t, 4> masks{0x00ff0000, 0x0000ff00, 0x000000ff, 0};
    // The oldest header has 16-bit sizes and no compression or colour count, so those stay 0.
    if (header == 12) {
        w = le16(b, 18), h = static_cast<std::int16_t>(le16(b, 20)), bpp = le16(b, 24);
    } else if (header >= 40 && b.size() >= 14 + std::size_t{header}) {
        w = static_cast<std::int32_t>(le32(b, 18)), h = static_cast<std::int32_t>(le32(b, 22));
        bpp = le16(b, 28), compression = le32(b, 30), colors = le32(b, 46);
        if (header >= 56 || compression == 6) masks = {le32(b, 54), le32(b, 58), le32(b, 62), le32(b, 66)};
        else if (header >= 52 || compression == 3) masks = {le32(b, 54), le32(b, 58), le32(b, 62), 0};
        if (compression == 3 && header == 40 && b.size() >= 66) masks = {le32(b, 54), le32(b, 58), le32(b, 62), 0};
        // Uncompressed 16-bit pixels have five bits for each colour, whatever the header's mask
        // fields held.
        if (bpp == 16 && compression == 0) masks = {0x7c00, 0x03e0, 0x001f, 0};
    } else {
        return base::fail("the BMP header is not one this viewer reads");
    }
    if (compression != 0 && compression != 3 && compression != 6)
        return base::fail("compressed BMP pictures are not shown");
    // A negative height means the rows are stored top first. h is 64-bit, so even the lowest
    // 32-bit value can be negated; the range check below then refuses it.
    const bool top_down = h < 0;
    h = h < 0 ? -h : h;
    if (w <= 0 || h <= 0 || w > 0x7fffffff || h > 0x7fffffff) return base::fail("the BMP has no size");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return base::fail(fmt::format("BMP pictures of {} bits a pixel are not shown", bpp));
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    // Proves that h full rows lie inside the file, which the pixel reads below depend on. Dividing
    // avoids a product of stride and height that could overflow, and the offset is tested first so
    // the subtraction cannot wrap.
    if (offset > b.size() || (b.size() - offset) / stride < static_cast<std::size_t>(h))
        return base::fail("the BMP file ends early");
    std::vector<std::array<std::uint8_t, 4>> palette;
    if (bpp <= 8) {
        const std::size_t entry = header == 12 ? 3 : 4;
        // A count of 0 means the full table for the depth, such as 16 entries at 4 bits.
        const std::size_t n = colors ? std::min<std::size_t>(colors, 256) : std::size_t{1} << bpp;
        const std::size_t at = 14 + header;
        // The table must end before the pixels start; as offset is already known to lie within the
        // file, the reads below do too.
        if (at + n * entry > offset) return base::fail("the BMP colour table is damaged");
        for (std::size_t i = 0; i < n; ++i)
            palette.push_back({b[at + i * entry + 2], b[at + i * entry + 1], b[at + i * entry], 255});
    }
    // 32-bit pictures whose alpha is zero everywhere mean "no alpha".
    bool alpha_used = bpp == 32 && (compression == 0 || masks[3] != 0);
    if (bpp == 32 && compression == 0) masks[3] = 0xff000000;
    const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
    if (alpha_used) {
        // Looks for a first pixel with nonzero alpha and stops there. If none is found, the rows
        // are written opaque; taken literally, such a picture would be invisible.
        alpha_used = false;
        for (std::uint32_t y = 0; y < uh && !alpha_used; ++y)
            for (std::uint32_t x = 0; x < uw && !alpha_used; ++x)
                alpha_used = from_mask(le32(b, offset + y * stride + x * 4), masks[3]) != 0;
    }
    RowSink sink(uw, uh, downscale_factor(uw, uh, limits));
    std::vector<std::uint8_t> row(std::size_t{uw} * 4);
    for (std::uint32_t y = 0; y < uh; ++y) {
        // Bottom-up files store the last row first, so the source row is mirrored to feed the sink
        // from the top.
        const std::size_t src = offset + (top_down ? y : uh - 1 - y) * stride;
        for (std::uint32_t x = 0; x < uw; ++x) {
            std::uint8_t* p = row.data() + std::size_t{x} * 4;
            if (bpp <= 8) {
                const std::size_t bit = std::size_t{x} * bpp;
                // Pixels are packed from the high bits down. At 4 bits, x = 3 starts at bit 12:
                // byte 1, shift 8 - 4 - 4 = 0, the low half; x = 2 has shift 4, the high half.
                const unsigned v = (b[src + bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index beyond a shortened table shows as opaque black.
                const auto& c = v < palette.size() ? palette[v] : std::array<std::uint8_t, 4>{0, 0, 0, 255};
                std::memcpy(p, c.data(), 4);
            } else if (bpp == 24) {
                p[0] = b[src + x * 3 + 2], p[1] = b[src + x * 3 + 1], p[2] = b[src + x * 3], p[3] = 255;
            } else {
                const std::uint32_t v = bpp == 16 ? le16(b, src + x * 2) : le32(b, src + x * 4);
                p[0] = from_mask(v, masks[0]), p[1] = from_mask(v, masks[1]), p[2] = from_mask(v, masks[2]);
                p[3] = alpha_used ? from_mask(v, masks[3]) : 255;
            }
        }
        sink.push(row.data());
    }
    return sink.finish(uw, uh);
}

// ---------------- TIFF ----------------

struct TiffMemory {
    Bytes bytes;
    toff_t at = 0;
};

int tiff_error_handler(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* error = static_cast<std::string*>(user);
    std::array<char, 512> buffer{};
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    // Keeps the first message, the one nearest the cause. Returning 1 tells libtiff the error is
    // handled, so its global handler stays out of it.
    if (error->empty()) *error = buffer.data();
    return 1;
}

int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

tsize_t tiff_read(thandle_t h, tdata_t out, tsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    // tiff_seek accepts positions past the end, so this test must come before the subtraction,
    // which would wrap.
    if (m->at >= m->bytes.size()) return 0;
    const auto take = std::min<std::size_t>(static_cast<std::size_t>(n), m->bytes.size() - m->at);
    std::memcpy(out, m->bytes.data() + m->at, take);
    m->at += take;
    return static_cast<tsize_t>(take);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
    m->at = base + off;
    return m->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
// Mapping is declined, and the "m" in the open mode turns it off as well, so libtiff gets its data
// through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

base::Result<Picture> decode_tiff(Bytes bytes, DecodeLimits limits) {
    auto codec = platform::tiff_codec();
    if (!codec) return std::unexpected(codec.error());
    const platform::TiffApi& tiff = **codec;
    std::string tiff_error;
    TiffMemory memory{bytes, 0};
    TIFFOpenOptions* options = tiff.open_options_alloc();
    tiff.open_options_set_error_handler(options, tiff_error_handler, &tiff_error);
    tiff.open_options_set_warning_handler(options, tiff_quiet, nullptr);
    // A damaged file can claim enormous strips; libtiff refuses any single allocation above the
    // RGBA bytes of kMaxPixels pixels.
    tiff.open_options_set_max_single_mem_alloc(options, static_cast<tmsize_t>(kMaxPixels * 4));
    TIFF* tif = tiff.client_open("picture", "rm", &memory, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                  tiff_map, tiff_unmap, options);
    // libtiff has copied the settings by now. The handler's string and the memory reader are still
    // in use until the file is closed, so both are declared ahead of the closer.
    tiff.open_options_free(options);
    const auto fail = [&] { return base::fail(damaged("TIFF", tiff_error)); };
    if (!tif) return fail();
    struct Closer {
        const platform::TiffApi& api;
        TIFF* t;
        ~Closer() { api.close(t); }
    } closer{tiff, tif};
    char message[1024] = {};
    TIFFRGBAImage img{};
    if (!tiff.rgba_image_ok(tif, message) || !tiff.rgba_image_begin(&img, tif, 0, message))
        return base::fail(damaged("TIFF", message));
    // Declared after closer and so destroyed before it: the image state must be released while its
    // TIFF is still open.
    struct Ender {
        const platform::TiffApi& api;
        TIFFRGBAImage* i;
        ~Ender() { api.rgba_image_end(i); }
    } ender{tiff, &img};
    // Makes libtiff deliver rows from the top, as the sink needs; its own default starts at the
    // bottom.
    img.req_orientation = ORIENTATION_TOPLEFT;
    const std::uint32_t w = img.width, h = img.height;
    if (w == 0 || h == 0) return base::fail("the TIFF has no size");
    RowSink sink(w, h, downscale_factor(w, h, limits));
    // A band of rows at a time: the raster of a whole huge picture is never held.
    const std::uint32_t band = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::min<std::uint64_t>(64, (16u << 20) / (std::uint64_t{w} * 4))));
    std::vector<std::uint32_t> raster(std::size_t{w} * band);
    std::vector<std::uint8_t> row(std::size_t{w} * 4);
    for (std::uint32_t y = 0; y < h; y += band) {
        const std::uint32_t rows = std::min(band, h - y);
        // Moves libtiff's window down to this band; the raster is reused and holds just these
        // rows.
        img.row_offset = static_cast<int>(y);
        if (!tiff.rgba_image_get(&img, raster.data(), w, rows)) return fail();
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* src = raster.data() + std::size_t{r} * w;
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t v = src[x];
                std::uint8_t* p = row.data() + std::size_t{x} * 4;
                const std::uint8_t a = static_cast<std::uint8_t>(TIFFGetA(v));
                // libtiff's RGBA interface hands out premultiplied colour
                // whenever the picture has alpha of either kind.
                const auto un = [&](std::uint32_t c) {
                    // Colour under zero alpha cannot be divided back, and a picture without alpha
                    // was never multiplied.
                    if (a == 0 || img.alpha == 0) return static_cast<std::uint8_t>(c);
                    // Undoes the multiplication with rounding: 64 at alpha 128 gives (16320 + 64)
                    // / 128 = 128. The cap catches colour larger than its alpha, which would not
                    // fit a byte.
                    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
                };
                p[0] = un(TIFFGetR(v)), p[1] = un(TIFFGetG(v)), p[2] = un(TIFFGetB(v)), p[3] = a;
            }
            sink.push(row.data());
        }
    }
    return sink.finish(w, h);
}

bool starts_with(Bytes b, std::string_view magic, std::size_t at = 0) {
    // The length is tested first, so a file shorter than the signature simply does not match.
    return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

} // namespace

// Compares exactly: the extension must come in lower case and without its dot. decode_picture does
// not look at it and goes by content.
bool is_picture_ext(std::string_view e) {
    return e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "bmp" || e == "webp" || e == "tif" ||
           e == "tiff";
}

// Smallest steps upward from an estimate until the shrunken size fits both limits. For 3000 × 2000
// with 1,000,000 pixels and side 2048, the root of 6 gives 2 and the sides ask for 2; 1500 × 1000
// is still too many, so k = 3 gives 1000 × 667. Limits of 0 count as 1, which lets the loop end at
// a single pixel.
std::uint32_t downscale_factor(std::uint64_t width, std::uint64_t height, DecodeLimits limits) {
    const std::uint64_t max_pixels = std::max<std::uint64_t>(limits.max_pixels, 1);
    const std::uint64_t max_side = std::max<std::uint32_t>(limits.max_side, 1);
    std::uint64_t k = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::sqrt(
                                                     static_cast<double>(width) * static_cast<double>(height) /
                                                     static_cast<double>(max_pixels))));
    k = std::max(k, std::max(ceil_div(width, max_side), ceil_div(height, max_side)));
    k = std::max<std::uint64_t>(k, 1);
    while (ceil_div(width, k) * ceil_div(height, k) > max_pixels) ++k;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(k, 0xffffffffu));
}

base::Result<Picture> decode_picture(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes, limits);
    if (starts_with(bytes, "\xff\xd8\xff")) return decode_jpeg(bytes, limits);
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes, limits);
    // RIFF is a container for other kinds of data too, so the form name at byte 8 decides.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return decode_webp(bytes, limits);
    if (starts_with(bytes, "BM")) return decode_bmp(bytes, limits);
    // The lengths are given because these signatures contain a zero byte, where a plain literal
    // would be cut short. The order of the letters marks the byte order, and "+" the variant with
    // 64-bit offsets.
    if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)) ||
        starts_with(bytes, std::string_view("II+\0", 4)) || starts_with(bytes, std::string_view("MM\0+", 4)))
        return decode_tiff(bytes, limits);
    return base::fail("not a PNG, JPEG, GIF, WebP, BMP or TIFF picture");
}

void shrink_to_side(Picture& p, std::uint32_t max_side) {
    // The huge pixel limit leaves only the side to decide: 3000 × 1000 at a side of 1024 gives k =
    // 3 and 1000 × 334.
    const std::uint32_t k = downscale_factor(p.pixel_width, p.pixel_height, {UINT64_MAX, max_side});
    if (k <= 1) return;
    RowSink sink(p.pixel_width, p.pixel_height, k);
    for (std::uint32_t y = 0; y < p.pixel_height; ++y) sink.push(p.rgba.data() + std::size_t{y} * p.pixel_width * 4);
    // The file's own size is carried over unchanged. The sink writes to a buffer of its own, so p
    // stays intact until it is replaced.
    Picture small = sink.finish(p.width, p.height);
    p = std::move(small);
}

} // namespace tallowin::viewer
