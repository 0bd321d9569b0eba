/*
 * Draws palette-indexed grids as RGBA pictures and converts such pictures to and from PNG in
 * memory. grid_image asks GridPixels for the colour of each cell and enlarges it, and anim_strip
 * sets the results side by side. The PNG functions use libpng's simplified API and hand its
 * message back as the error when a step fails.
 */
#include "mosaikon/render.hpp"

#include <png.h>

namespace mosaikon {

// Outside the grid and transparent both come back as nullopt, so a caller paints margins and
// see-through cells alike. Signed coordinates let it ask for cells left of or above the grid.
std::optional<std::array<std::uint8_t, 4>> GridPixels::pixel(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= m_grid.width || y >= m_grid.height) return std::nullopt;
    auto c = m_grid.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    if (c == kTransparent) return std::nullopt;
    // An index with no entry shows up as opaque magenta instead of reading past the vector. The
    // transparent test has to come first, because 255 lies beyond even a full palette and would
    // turn magenta too.
    if (c >= m_palette.entries.size()) return std::array<std::uint8_t, 4>{255, 0, 220, 255};
    const auto& rgb = m_palette.entries[c].color;
    return std::array<std::uint8_t, 4>{rgb.r, rgb.g, rgb.b, 255};
}

namespace render {

RgbaImage grid_image(const Grid& grid, const Palette& palette, const RenderOptions& o) {
    // A scale of 0 is treated as 1, which also keeps the divisions by s below valid.
    const std::uint64_t s = std::max<std::uint32_t>(o.scale, 1), m = o.margin;
    const std::uint64_t w = s * (grid.width + 2 * m), h = s * (grid.height + 2 * m);
    // An empty grid without a margin yields a single clear pixel, not a zero-sized picture.
    if (w == 0 || h == 0) return RgbaImage(1, 1);
    RgbaImage img(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    GridPixels px(grid, palette);
    for (std::uint32_t Y = 0; Y < img.height; ++Y)
        for (std::uint32_t X = 0; X < img.width; ++X) {
            // Division finds the cell and the margin is then subtracted: at scale 4 and margin 1,
            // X 0 to 3 gives -1, outside the grid, and X 4 to 7 gives column 0. The casts come
            // before the subtraction because unsigned 0 - 1 would wrap.
            auto cell = px.pixel(static_cast<std::int64_t>(X / s) - static_cast<std::int64_t>(m),
                                 static_cast<std::int64_t>(Y / s) - static_cast<std::int64_t>(m));
            if (cell) {
                img.set(X, Y, *cell);
            } else if (o.background == RenderOptions::kCheckerboard) {
                // The squares are 2x2 picture pixels whatever the scale, since the shift pairs X 0
                // and 1, then 2 and 3.
                bool same = ((X >> 1) & 1u) == ((Y >> 1) & 1u);
                img.set(X, Y, same ? std::array<std::uint8_t, 4>{48, 48, 56, 255}
                                   : std::array<std::uint8_t, 4>{68, 68, 78, 255});
            } else if (o.background != RenderOptions::kClear) {
                const auto& c = o.background_color;
                img.set(X, Y, {c.r, c.g, c.b, 255});
            }
        }
    return img;
}

RgbaImage anim_strip(const BakedAnim& anim, const Palette& palette, const RenderOptions& o) {
    std::vector<RgbaImage> images;
    // play_order gives frame indices, so a frame that is played twice is also drawn twice.
    for (auto i : anim.play_order()) images.push_back(grid_image(anim.frames[i].grid, palette, o));
    const std::uint32_t s = std::max<std::uint32_t>(o.scale, 1);
    const std::uint32_t gap = 2 * s;
    const std::uint32_t k = static_cast<std::uint32_t>(images.size());
    // The first picture sets the slot size. Larger pictures are clipped to it by the copy loops,
    // and smaller ones leave backdrop showing.
    const std::uint32_t w = images.empty() ? 1 : std::max<std::uint32_t>(images[0].width, 1);
    const std::uint32_t h = images.empty() ? 1 : std::max<std::uint32_t>(images[0].height, 1);
    // There is one gap fewer than pictures: three of width 16 at scale 1 take 3 * 16 + 2 * 2 = 52.
    // Zero is handled apart because k - 1 would wrap.
    const std::uint32_t total_w = k == 0 ? 1 : k * w + (k - 1) * gap;
    RgbaImage strip(total_w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < total_w; ++x) strip.set(x, y, {24, 24, 30, 255});
    for (std::uint32_t i = 0; i < k; ++i) {
        const auto& img = images[i];
        const std::uint32_t left = i * (w + gap);
        for (std::uint32_t y = 0; y < img.height && y < h; ++y)
            for (std::uint32_t x = 0; x < img.width && x < w; ++x) {
                auto p = img.at(x, y);
                // Clear pixels are skipped so that the dark backdrop shows through.
                if (p[3] != 0) strip.set(left + x, y, p);
            }
    }
    return strip;
}

Expected<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng just computes the size needed; the second call writes the data. A
    // row stride of 0 means tightly packed rows, which is how RgbaImage stores them.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
        return unexpected(ZelnError::plain(std::string("png: ") + png.message));
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
        return unexpected(ZelnError::plain(std::string("png: ") + png.message));
    out.resize(size);
    return out;
}

Expected<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return unexpected(ZelnError::plain(std::string("png: ") + png.message));
    // Must come after the begin call, which fills in the file's own format, and before the finish
    // call, which converts to the format set here. Four bytes per pixel then match the buffer.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage img(png.width, png.height);
    if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return unexpected(ZelnError::plain(std::string("png: ") + png.message));
    }
    return img;
}

} // namespace render

} // namespace mosaikon
