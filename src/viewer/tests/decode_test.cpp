// Pictures written by the real encoders of each format, read back.

#include "viewer/decode.hpp"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace tallowin::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A test picture: a colour that changes with x and y, opaque.
Bytes pattern(std::uint32_t w, std::uint32_t h) {
    Bytes rgba(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = rgba.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 40), p[1] = static_cast<std::uint8_t>(y * 60), p[2] = 200, p[3] = 255;
        }
    return rgba;
}

// libpng hands over the file in pieces; the io pointer is the Bytes given to png_set_write_fn, and
// each piece is appended to it.
void png_sink(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes encode_png(const Bytes& rgba, std::uint32_t w, std::uint32_t h, bool interlaced) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_sink, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(h);
    // png_write_image wants pointers to all rows at once, because with Adam7 it goes over the
    // picture several times. The const_cast only fits libpng's signature; the rows are read, not
    // written.
    for (std::uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t{y} * w * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// JCS_EXT_RGBA is a libjpeg-turbo colour space: four bytes go in per pixel and the alpha is
// dropped, so only opaque pictures can come back as they were.
Bytes encode_jpeg(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from a null buffer makes libjpeg allocate one with malloc. mem and size are final
    // only after jpeg_finish_compress, hence the copy after it and std::free at the end.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w, c.image_height = h, c.input_components = 4, c.in_color_space = JCS_EXT_RGBA;
    // The defaults depend on in_color_space, so that is set first; they also reset the sampling
    // factors, so those are changed afterwards.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 98, TRUE);
    // With 2 by 2 subsampling four neighbours would share one colour value, while the pattern's
    // red changes by 40 from one pixel to the next.
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;  // no chroma subsampling
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < h) {
        JSAMPROW row = const_cast<JSAMPROW>(rgba.data() + std::size_t{c.next_scanline} * w * 4);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// giflib takes a count other than n as a failed write.
int gif_sink(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Palette pictures: index i is the colour (i*10, 255-i*10, 7); index 0 is transparent when asked.
Bytes encode_gif(std::uint32_t w, std::uint32_t h, bool interlaced, bool transparent_zero) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_sink, &err);
    ColorMapObject* map = GifMakeMapObject(16, nullptr);
    for (int i = 0; i < 16; ++i)
        map->Colors[i] = {static_cast<GifByteType>(i * 10), static_cast<GifByteType>(255 - i * 10), 7};
    // The version goes out with the screen descriptor, so it must be chosen first; the graphics
    // control extension belongs to GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 4, 0, map);
    if (transparent_zero) {
        // The last field is the transparent index. The extension applies to the next image, so it
        // has to precede the image descriptor.
        GraphicsControlBlock gcb{0, false, 0, 0};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), interlaced, nullptr);
    std::vector<GifPixelType> line(w);
    // giflib writes the lines in the order given; an interlaced file wants pass order.
    std::vector<std::uint32_t> order;
    if (interlaced) {
        // For h = 11 the passes give 0 8, then 4, then 2 6 10, then 1 3 5 7 9: every line once.
        for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
            for (std::uint32_t y = start; y < h; y += step) order.push_back(y);
    } else {
        for (std::uint32_t y = 0; y < h; ++y) order.push_back(y);
    }
    for (std::uint32_t y : order) {
        // The index follows from the line's place in the picture, not from when it is written, so
        // both orders show the same picture.
        for (std::uint32_t x = 0; x < w; ++x) line[x] = static_cast<GifPixelType>((x + y) % 16);
        EGifPutLine(gif, line.data(), static_cast<int>(w));
    }
    // Closing writes the trailer, so out is complete only now. giflib made its own copy of the
    // map, and this one is freed separately.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

Bytes encode_webp(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
    std::uint8_t* mem = nullptr;
    // Lossless mode may change the colour of fully transparent pixels only, and the test pictures
    // have none, so a tolerance of 0 holds. A failed encode returns 0 and gives empty bytes.
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h),
                                                 static_cast<int>(w * 4), &mem);
    Bytes out(mem, mem + n);
    WebPFree(mem);
    return out;
}

Bytes encode_tiff(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
    // libtiff writes to a real file here, and the process id in the name keeps test programs
    // running at the same time apart.
    const auto path = std::filesystem::temp_directory_path() / ("views-" + std::to_string(::getpid()) + ".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // RGB has three samples, so the fourth must be declared; as unassociated alpha, the colours
    // are stored unmultiplied and come back exactly.
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    // Two rows to a strip split even the 4-row picture into two strips, so the decoder has to join
    // them.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    for (std::uint32_t y = 0; y < h; ++y)
        TIFFWriteScanline(t, const_cast<std::uint8_t*>(rgba.data() + std::size_t{y} * w * 4), y, 0);
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return out;
}

// Low byte first, as BMP wants: put32 of 54 gives 54, 0, 0, 0.
void put16(Bytes& b, std::uint16_t v) { b.push_back(v & 0xff), b.push_back(v >> 8); }
void put32(Bytes& b, std::uint32_t v) { put16(b, v & 0xffff), put16(b, static_cast<std::uint16_t>(v >> 16)); }

// An uncompressed BMP of 24 or 32 bits, bottom-up unless asked.
Bytes encode_bmp(const Bytes& rgba, std::uint32_t w, std::uint32_t h, int bpp, bool top_down = false) {
    // Rows are padded to a multiple of 4 bytes: 6 pixels of 24 bits are 18 bytes, and (144 + 31) /
    // 32 * 4 gives 20.
    const std::uint32_t stride = ((w * bpp + 31) / 32) * 4;
    Bytes b{'B', 'M'};
    // The pixels begin at byte 54, after 14 bytes of file header and 40 of info header.
    put32(b, 54 + stride * h), put32(b, 0), put32(b, 54);
    // A negative height marks rows stored from the top; -4 goes out as 0xFFFFFFFC.
    put32(b, 40), put32(b, w), put32(b, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
    put16(b, 1), put16(b, static_cast<std::uint16_t>(bpp)), put32(b, 0), put32(b, stride * h);
    put32(b, 2835), put32(b, 2835), put32(b, 0), put32(b, 0);
    for (std::uint32_t r = 0; r < h; ++r) {
        // Picks the picture row for file row r: with h = 4, a bottom-up file begins with y = 3.
        const std::uint32_t y = top_down ? r : h - 1 - r;
        const std::size_t start = b.size();
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = rgba.data() + (std::size_t{y} * w + x) * 4;
            b.push_back(p[2]), b.push_back(p[1]), b.push_back(p[0]);
            if (bpp == 32) b.push_back(p[3]);
        }
        while (b.size() - start < stride) b.push_back(0);
    }
    return b;
}

struct Format {
    const char* name;
    std::function<Bytes(const Bytes&, std::uint32_t, std::uint32_t)> encode;
    int tolerance;  // lossy formats differ a little
};

// GIF is absent: encode_gif draws a palette picture of its own instead of taking RGBA bytes, so
// the tests call it directly.
const std::vector<Format>& formats() {
    static const std::vector<Format> f{
        {"png", [](const Bytes& p, auto w, auto h) { return encode_png(p, w, h, false); }, 0},
        {"png-interlaced", [](const Bytes& p, auto w, auto h) { return encode_png(p, w, h, true); }, 0},
        {"jpeg", encode_jpeg, 12},
        {"webp", encode_webp, 0},
        {"tiff", encode_tiff, 0},
        {"bmp24", [](const Bytes& p, auto w, auto h) { return encode_bmp(p, w, h, 24); }, 0},
        {"bmp32", [](const Bytes& p, auto w, auto h) { return encode_bmp(p, w, h, 32); }, 0},
        {"bmp-top-down", [](const Bytes& p, auto w, auto h) { return encode_bmp(p, w, h, 24, true); }, 0},
    };
    return f;
}

TEST(Decode, EveryFormatReadsBackItsPixels) {
    const std::uint32_t w = 6, h = 4;
    const Bytes want = pattern(w, h);
    for (const Format& f : formats()) {
        auto got = decode_picture(f.encode(want, w, h));
        ASSERT_TRUE(got) << f.name << ": " << got.error().message;
        EXPECT_EQ(got->width, w) << f.name;
        EXPECT_EQ(got->height, h) << f.name;
        EXPECT_FALSE(got->downscaled()) << f.name;
        // An assertion, since the loop below indexes got->rgba by the size of want.
        ASSERT_EQ(got->rgba.size(), want.size()) << f.name;
        int worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(got->rgba[i] - want[i]));
        EXPECT_LE(worst, f.tolerance) << f.name;
    }
}

// In a 5 by 11 picture x + y is at most 14, so index 0, the transparent one, occurs only at (0,
// 0). The other indices have different reds, so a line put in the wrong place shows up.
TEST(Decode, GifFirstFrameWithTransparency) {
    for (bool interlaced : {false, true}) {
        auto got = decode_picture(encode_gif(5, 11, interlaced, true));
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->width, 5u);
        EXPECT_EQ(got->height, 11u);
        for (std::uint32_t y = 0; y < 11; ++y)
            for (std::uint32_t x = 0; x < 5; ++x) {
                const std::uint8_t* p = got->rgba.data() + (std::size_t{y} * 5 + x) * 4;
                const unsigned i = (x + y) % 16;
                if (i == 0) {
                    EXPECT_EQ(p[3], 0) << x << "," << y;
                } else {
                    EXPECT_EQ(p[0], i * 10) << x << "," << y << (interlaced ? " interlaced" : "");
                    EXPECT_EQ(p[3], 255);
                }
            }
    }
}

// Beyond the pixel cap the picture keeps its own size but holds fewer pixels.
TEST(Decode, BeyondTheCapIsDownscaledNotRefused) {
    // 1200 pixels against a cap of 100. One flat value survives averaging, so the first byte can
    // be checked without knowing how pixels are grouped; the extra 1 in the tolerance leaves room
    // for rounding.
    const std::uint32_t w = 40, h = 30;
    const Bytes big(std::size_t{w} * h * 4, 0x80);
    const DecodeLimits limits{.max_pixels = 100, .max_side = 16384};
    for (const Format& f : formats()) {
        auto got = decode_picture(f.encode(big, w, h), limits);
        ASSERT_TRUE(got) << f.name << ": " << got.error().message;
        EXPECT_EQ(got->width, w) << f.name;
        EXPECT_EQ(got->height, h) << f.name;
        EXPECT_TRUE(got->downscaled()) << f.name;
        EXPECT_LE(std::uint64_t{got->pixel_width} * got->pixel_height, 100u) << f.name;
        EXPECT_EQ(got->rgba.size(), std::size_t{got->pixel_width} * got->pixel_height * 4) << f.name;
        EXPECT_NEAR(got->rgba[0], 0x80, f.tolerance + 1) << f.name;
    }
    auto gif = decode_picture(encode_gif(40, 30, false, false), limits);
    ASSERT_TRUE(gif);
    EXPECT_TRUE(gif->downscaled());
    // A side limit alone (the GPU's texture size) downscales too.
    auto side = decode_picture(encode_png(big, w, h, false), {.max_pixels = kMaxPixels, .max_side = 16});
    ASSERT_TRUE(side);
    EXPECT_LE(std::max(side->pixel_width, side->pixel_height), 16u);
}

TEST(Decode, FactorAndShrink) {
    // Factor 3 would leave about 133 of the 1200 pixels, factor 4 leaves 75.
    EXPECT_EQ(downscale_factor(40, 30, {100, 16384}), 4u);
    EXPECT_EQ(downscale_factor(4000, 3000, {}), 1u);
    EXPECT_EQ(downscale_factor(100000, 10, {}), 7u);  // 100000 / 7 ≤ 16384
    // A factor of 4 would already meet the side limit (65535 / 4 is just under 16384); it is the
    // pixel cap that asks for 8.
    EXPECT_EQ(downscale_factor(65535, 65535, {}), 8u);

    Picture p{8, 2, 8, 2, pattern(8, 2)};
    // A side of 8 brought down to 4 means blocks of 2 by 2, so 4 by 1 pixels remain, while width
    // keeps the picture's own 8.
    shrink_to_side(p, 4);
    EXPECT_EQ(p.pixel_width, 4u);
    EXPECT_EQ(p.pixel_height, 1u);
    EXPECT_EQ(p.width, 8u);
    // The first block averages x 0..1, y 0..1: red (0+40)/2, green (0+60)/2.
    EXPECT_EQ(p.rgba[0], 20);
    EXPECT_EQ(p.rgba[1], 30);
    Picture same{3, 3, 3, 3, pattern(3, 3)};
    shrink_to_side(same, 4);
    EXPECT_FALSE(same.downscaled());
}

TEST(Decode, BadBytesGiveASentence) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes png = encode_png(pattern(6, 4), 6, 4, false);
    png.resize(png.size() / 2);
    Bytes jpeg = encode_jpeg(pattern(6, 4), 6, 4);
    jpeg.resize(40);
    Bytes bmp = encode_bmp(pattern(6, 4), 6, 4, 24);
    // 60 bytes hold both headers and only 6 of the 80 pixel bytes.
    bmp.resize(60);
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"cut png", png},
        {"cut jpeg", jpeg},
        {"cut bmp", bmp},
        {"gif header only", {'G', 'I', 'F', '8', '9', 'a'}},
        {"riff not webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'x'}},
        {"tiff header only", {'I', 'I', '*', 0}},
    };
    for (const Case& c : cases) {
        auto got = decode_picture(c.bytes);
        ASSERT_FALSE(got) << c.name;
        EXPECT_FALSE(got.error().message.empty()) << c.name;
        // The viewer's own sentence, never a library's capitalised words alone.
        const char first = got.error().message.empty() ? 'x' : got.error().message[0];
        EXPECT_FALSE(first >= 'A' && first <= 'Z') << c.name << ": " << got.error().message;
    }
    // One byte matches no signature; the exact sentence is pinned here.
    EXPECT_EQ(decode_picture(Bytes{'x'}).error().message, "not a PNG, JPEG, GIF, WebP, BMP or TIFF picture");
}

// The match is case-sensitive and takes the ending without its dot, so "PNG" has to be lower-cased
// before the call.
TEST(Decode, PictureEndings) {
    for (const char* e : {"png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff"}) EXPECT_TRUE(is_picture_ext(e)) << e;
    for (const char* e : {"PNG", "svg", "md", "", "jpe"}) EXPECT_FALSE(is_picture_ext(e)) << e;
}

} // namespace
} // namespace tallowin::viewer
