#pragma once
// A kestrin's canvas: a premultiplied RGBA8 surface, its drawing
// state and current path, and the rectangle drawn on since the last frame.
// No command fails: arguments it cannot use make it (or that part of it) do
// nothing, so hostile numbers draw nothing wrong and cost what the canvas costs.

#include "kestrin-runtime/canvas/glyph_cache.hpp"
#include "kestrin-runtime/canvas/types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrin_runtime {

// Changed pixels for the tile: straight (not premultiplied) RGBA8.
struct FramePatch {
    std::vector<std::uint8_t> pixels; // width × height × 4
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct RasterPath;
class FallbackFaces;

class Canvas {
  public:
    // Each side is held to 1 … 4096.
    Canvas(std::uint32_t width, std::uint32_t height);
    // A new size, opaque black, nothing waiting to be sent; the drawing state
    // (colours, line width, font size, path) is kept.
    void resize(std::uint32_t width, std::uint32_t height);

    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    [[nodiscard]] std::span<const std::uint8_t> pixels() const { return pixels_; }
    [[nodiscard]] const CanvasColor& fill_color() const { return fill_color_; }
    [[nodiscard]] const CanvasColor& stroke_color() const { return stroke_color_; }
    [[nodiscard]] float line_width() const { return line_width_; }
    [[nodiscard]] float font_size() const { return font_size_; }
    [[nodiscard]] const std::vector<Subpath>& subpaths() const { return subpaths_; }
    [[nodiscard]] std::uint64_t path_elements() const { return path_elements_; }
    [[nodiscard]] const DirtyRect& dirty() const { return dirty_; }

    void clear(double red, double green, double blue);
    void set_fill(double red, double green, double blue, double opacity);
    void set_stroke(double red, double green, double blue, double opacity);
    void set_line_width(double width);
    void set_font_size(double size);

    void fill_rect(double x, double y, double w, double h);
    void stroke_rect(double x, double y, double w, double h);
    void fill_circle(double x, double y, double r);
    void stroke_circle(double x, double y, double r);

    void begin_path();
    void move_to(double x, double y);
    void line_to(double x, double y);
    void close_path();
    // Makes the circle the whole current path; false when the numbers are unusable.
    bool circle_path(double x, double y, double r);
    void fill();
    void stroke();
    void stroke_subpaths(std::span<const Subpath> subpaths);

    // One line from pen x along baseline y, in the fill colour at the font size.
    void fill_text(std::string_view text, double x, double y);
    [[nodiscard]] const GlyphCache& glyph_cache() const { return glyph_cache_; }
    // Where text finds what the built-in faces lack; none: they draw everything.
    void set_installed_faces(std::shared_ptr<FallbackFaces> faces) { installed_ = std::move(faces); }
    [[nodiscard]] FallbackFaces* installed_faces() const { return installed_.get(); }

    void draw_image(const ImageView& image, double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                    double dh);

    // Widens `dirty` by a drawn box grown by `margin`, or by a known pixel rectangle.
    void mark_dirty(double x0, double y0, double x1, double y1, double margin);
    void mark_dirty(const PixelRect& rect);

    // The pixels that differ from what was last handed out; brings the shadow up to date.
    [[nodiscard]] std::optional<FramePatch> take_patch();
    [[nodiscard]] FramePatch full_frame() const;

    // For text drawing, which fills glyph paths with the same rasteriser.
    [[nodiscard]] Surface surface() { return {pixels_, width_, height_}; }
    [[nodiscard]] std::vector<float>& coverage_rows() { return coverage_; }

  private:
    [[nodiscard]] bool path_full() const { return path_elements_ > kMaxPathElements; }
    [[nodiscard]] std::optional<RasterPath> raster_path(std::span<const Subpath> subpaths, double margin,
                                                        bool for_stroke) const;

    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> shadow_;
    std::vector<Subpath> subpaths_;
    std::vector<float> coverage_;
    GlyphCache glyph_cache_;
    std::shared_ptr<FallbackFaces> installed_;
    CanvasColor fill_color_;
    CanvasColor stroke_color_;
    std::uint64_t path_elements_ = 0;
    DirtyRect dirty_;
    std::uint32_t width_ = 1;
    std::uint32_t height_ = 1;
    float line_width_ = 1.0f;
    float font_size_ = 10.0f;
};

// Appends premultiplied pixels in straight form.
void unpremultiply_into(std::span<const std::uint8_t> premultiplied, std::vector<std::uint8_t>& out);

} // namespace kestrin_runtime
