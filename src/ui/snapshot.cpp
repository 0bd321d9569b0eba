#include "ui/snapshot.hpp"

#include "ui/window.hpp"
#include "base/log.hpp"
#include "platform/image_codecs.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>

namespace tallowin::app {
namespace {

constexpr const char* kSnapshotLog = "tallowin::app::snapshot";

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

base::Result<void> write_png(std::FILE* out, const Image& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return base::fail("the PNG encoder could not start.");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return base::fail("the PNG encoder failed.");
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.rgba.data() + static_cast<std::size_t>(y) * row));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return {};
}

base::Result<void> write_jpeg(std::FILE* out, const Image& image) {
    auto codec = platform::jpeg_codec();
    if (!codec) return std::unexpected(codec.error());
    const platform::JpegApi& jpeg = **codec;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg.std_error(&jerr);
    // libjpeg's default error handler exits the process; turn errors into a flag.
    struct Guard {
        static void on_error(j_common_ptr c) {
            char text[JMSG_LENGTH_MAX];
            (*c->err->format_message)(c, text);
            base::log::warn(kSnapshotLog, "snapshot :: jpeg: {}", text);
            *static_cast<bool*>(c->client_data) = true;
        }
    };
    bool failed = false;
    cinfo.client_data = &failed;
    jerr.error_exit = &Guard::on_error;
    jpeg.create_compress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    jpeg.stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg.set_defaults(&cinfo);
    jpeg.set_quality(&cinfo, 75, TRUE);
    jpeg.start_compress(&cinfo, TRUE);
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    while (!failed && cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW line = const_cast<JSAMPROW>(image.rgba.data() + cinfo.next_scanline * row);
        jpeg.write_scanlines(&cinfo, &line, 1);
    }
    if (!failed) jpeg.finish_compress(&cinfo);
    jpeg.destroy_compress(&cinfo);
    if (failed) return base::fail("the JPEG encoder failed.");
    return {};
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

base::Result<void> write_bmp(std::FILE* out, const Image& image) {
    // 24-bit rows, bottom-up, padded to four bytes.
    const std::uint32_t row = (static_cast<std::uint32_t>(image.width) * 3 + 3) & ~3u;
    const std::uint32_t pixels = row * static_cast<std::uint32_t>(image.height);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(54 + pixels);
    bytes.push_back('B');
    bytes.push_back('M');
    put_le(bytes, 54 + pixels, 4);
    put_le(bytes, 0, 4);
    put_le(bytes, 54, 4);
    put_le(bytes, 40, 4);
    put_le(bytes, static_cast<std::uint32_t>(image.width), 4);
    put_le(bytes, static_cast<std::uint32_t>(image.height), 4);
    put_le(bytes, 1, 2);
    put_le(bytes, 24, 2);
    put_le(bytes, 0, 4);
    put_le(bytes, pixels, 4);
    put_le(bytes, 2835, 4);
    put_le(bytes, 2835, 4);
    put_le(bytes, 0, 4);
    put_le(bytes, 0, 4);
    for (int y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* p = image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4;
        for (int x = 0; x < image.width; ++x, p += 4) {
            bytes.push_back(p[2]);
            bytes.push_back(p[1]);
            bytes.push_back(p[0]);
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(image.width) * 3; pad < row; ++pad) bytes.push_back(0);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
        return base::fail("the BMP file could not be written.");
    return {};
}

base::Result<void> write_webp(std::FILE* out, const Image& image) {
    auto codec = platform::webp_codec();
    if (!codec) return std::unexpected(codec.error());
    const platform::WebpApi& webp = **codec;
    std::uint8_t* encoded = nullptr;
    const std::size_t size =
        webp.encode_lossless_rgba(image.rgba.data(), image.width, image.height, image.width * 4, &encoded);
    if (size == 0) return base::fail("the WebP encoder failed.");
    const bool ok = std::fwrite(encoded, 1, size, out) == size;
    webp.free(encoded);
    if (!ok) return base::fail("the WebP file could not be written.");
    return {};
}

base::Result<void> write_tiff(const std::filesystem::path& path, const std::filesystem::path& shown,
                              const Image& image) {
    auto codec = platform::tiff_codec();
    if (!codec) return std::unexpected(codec.error());
    const platform::TiffApi& tiff = **codec;
    TIFF* tif = tiff.open(path.c_str(), "w");
    if (!tif) return base::fail(fmt::format("`{}` could not be created.", shown.string()));
    tiff.set_field(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    tiff.set_field(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    tiff.set_field(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    tiff.set_field(tif, TIFFTAG_BITSPERSAMPLE, 8);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    tiff.set_field(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    tiff.set_field(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    tiff.set_field(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tiff.set_field(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    tiff.set_field(tif, TIFFTAG_ROWSPERSTRIP, tiff.default_strip_size(tif, 0));
    bool ok = true;
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; ok && y < image.height; ++y)
        ok = tiff.write_scanline(tif, const_cast<std::uint8_t*>(image.rgba.data() + y * row), static_cast<std::uint32_t>(y), 0) == 1;
    tiff.close(tif);
    if (!ok) return base::fail("the TIFF encoder failed.");
    return {};
}

base::Result<void> write_gif(const std::filesystem::path& path, const std::filesystem::path& shown,
                             const Image& image) {
    auto codec = platform::gif_codec();
    if (!codec) return std::unexpected(codec.error());
    const platform::GifApi& gif_api = **codec;
    // GIF holds 256 colours: quantize the picture first.
    const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::vector<GifByteType> r(n), g(n), b(n), indices(n);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = image.rgba[i * 4];
        g[i] = image.rgba[i * 4 + 1];
        b[i] = image.rgba[i * 4 + 2];
    }
    int colors = 256;
    std::vector<GifColorType> palette(256);
    if (gif_api.quantize_buffer(static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), &colors, r.data(),
                          g.data(), b.data(), indices.data(), palette.data()) == GIF_ERROR)
        return base::fail("the GIF encoder could not reduce the picture to 256 colours.");
    int error = 0;
    GifFileType* gif = gif_api.open_write(path.c_str(), false, &error);
    if (!gif)
        return base::fail(fmt::format("`{}` could not be created: {}.", shown.string(), gif_api.error_string(error)));
    ColorMapObject* map = gif_api.make_map_object(256, palette.data());
    bool ok = map && gif_api.put_screen_desc(gif, image.width, image.height, 8, 0, map) != GIF_ERROR &&
              gif_api.put_image_desc(gif, 0, 0, image.width, image.height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < image.height; ++y)
        ok = gif_api.put_line(gif, indices.data() + static_cast<std::size_t>(y) * image.width, image.width) != GIF_ERROR;
    if (map) gif_api.free_map_object(map);
    if (gif_api.close_write(gif, &error) == GIF_ERROR) ok = false;
    if (!ok) return base::fail("the GIF encoder failed.");
    return {};
}

} // namespace

base::Result<ImageFormat> image_format_for(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return base::fail(fmt::format("`{}` has no file ending that names an image format.", name));
    const std::string ext = lower_ascii(name.substr(dot + 1));
    if (ext == "png" || ext == "apng") return ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::Jpeg;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "webp") return ImageFormat::WebP;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    if (ext == "bmp") return ImageFormat::Bmp;
    static constexpr const char* kKnown[] = {"pnm", "pbm", "pgm", "ppm", "pam", "tga", "dds", "ico",
                                             "hdr", "exr", "avif", "qoi", "ff", "farbfeld"};
    for (const char* known : kKnown)
        if (ext == known)
            return base::fail(fmt::format("the image format `{}` is not supported for saving.", ext));
    return base::fail(fmt::format("the file ending `{}` names no image format.", ext));
}

namespace {

// Encodes into `file`; the sentences name `shown`, the file the user asked for.
base::Result<void> encode_image(const std::filesystem::path& file, const std::filesystem::path& shown,
                                ImageFormat format, const Image& image) {
    if (format == ImageFormat::Gif || format == ImageFormat::Tiff) {
        // These encoders open the file themselves.
        return format == ImageFormat::Gif ? write_gif(file, shown, image) : write_tiff(file, shown, image);
    }
    File out(std::fopen(file.c_str(), "wb"));
    if (!out) {
        std::error_code ec(errno, std::generic_category());
        return base::fail(fmt::format("`{}` could not be created: {}.", shown.string(), ec.message()));
    }
    base::Result<void> written = format == ImageFormat::Png    ? write_png(out.get(), image)
                                 : format == ImageFormat::Jpeg ? write_jpeg(out.get(), image)
                                 : format == ImageFormat::WebP ? write_webp(out.get(), image)
                                                               : write_bmp(out.get(), image);
    const bool flushed = std::fflush(out.get()) == 0;
    const bool closed = std::fclose(out.release()) == 0;
    if (written && !(flushed && closed)) written = base::fail(fmt::format("`{}` could not be written.", shown.string()));
    return written;
}

} // namespace

base::Result<void> save_image(const std::filesystem::path& path, const Image& image) {
    auto chosen = image_format_for(path);
    if (!chosen) return std::unexpected(chosen.error());
    if (!std::filesystem::is_directory(path.parent_path().empty() ? "." : path.parent_path()))
        return base::fail(fmt::format("`{}` could not be created: its folder does not exist.", path.string()));
    // Written beside the file and renamed over it: whoever waits for the
    // picture to appear never reads half of it, and a failed save leaves an
    // earlier picture as it was.
    std::filesystem::path part = path;
    part += ".part";
    auto written = encode_image(part, path, *chosen, image);
    std::error_code ec;
    if (written) {
        const auto before = std::filesystem::status(path, ec);
        if (!ec && std::filesystem::exists(before))
            std::filesystem::permissions(part, before.permissions(), ec);
        std::filesystem::rename(part, path, ec);
        if (ec) written = base::fail(fmt::format("`{}` could not be replaced: {}.", path.string(), ec.message()));
    }
    if (!written) std::filesystem::remove(part, ec);
    return written;
}

SnapshotWatcher::SnapshotWatcher(std::filesystem::path target)
    : target_(std::move(target)), trigger_(target_.string() + ".request") {}

std::optional<SnapshotWatcher> SnapshotWatcher::from_env() {
    const char* value = std::getenv("TALLOWIN_SNAPSHOT");
    if (!value || !*value) return std::nullopt;
    SnapshotWatcher watcher{std::filesystem::path(value)};
    base::log::info(kSnapshotLog, "snapshot :: touch {} to save the window to {}", watcher.trigger_.string(),
                    watcher.target_.string());
    return watcher;
}

void SnapshotWatcher::step(Frame& frame) {
    for (const InputEvent& event : frame.input().events) {
        const auto* shot = std::get_if<ev::Screenshot>(&event);
        if (!shot || !shot->image) continue;
        requested_ = false;
        const Image& image = *shot->image;
        const auto w = static_cast<std::uint64_t>(std::max(image.width, 0));
        const auto h = static_cast<std::uint64_t>(std::max(image.height, 0));
        if (w * h * 4 > image.rgba.size() || w * h > std::numeric_limits<std::uint64_t>::max() / 4) {
            base::log::warn(kSnapshotLog, "snapshot :: the screenshot was not {}x{} RGBA", image.width, image.height);
            continue;
        }
        if (auto saved = save_image(target_, image); saved) {
            const Vec2f content = frame.content_size();
            base::log::info(kSnapshotLog, "snapshot :: saved {} ({}x{} px, {} px/pt, window content [{:.1f} {:.1f}] - [{:.1f} {:.1f}])",
                            target_.string(), image.width, image.height, frame.pixels_per_point(), 0.0,
                            0.0, content.x, content.y);
        } else {
            base::log::warn(kSnapshotLog, "snapshot :: could not save {}: {}", target_.string(), saved.error().message);
        }
    }
    std::error_code ec;
    if (!requested_ && std::filesystem::exists(trigger_, ec)) {
        std::filesystem::remove(trigger_, ec);
        requested_ = true;
        frame.request_screenshot();
        frame.request_repaint();
    }
    frame.request_repaint_after(std::chrono::milliseconds(500));
}

} // namespace tallowin::app
