#include "ui/color_glyphs.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <memory>

namespace tallowin::app::color_glyphs {
namespace {

struct LibraryDone {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceDone {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};

// Premultiplied channels in [0, 1], in the order r, g, b, a.
using Texel = std::array<float, 4>;

// One axis of an area-weighted resample: each output pixel averages the source
// pixels under it, the two at its ends by the part they overlap.
template <class Get, class Put>
void resample(int from, int to, Get get, Put put) {
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double a = i * step, b = (i + 1) * step;
        Texel sum{};
        for (int s = static_cast<int>(a); s < from && s < b; ++s) {
            const double w = std::min<double>(b, s + 1) - std::max<double>(a, s);
            const Texel t = get(s);
            for (std::size_t k = 0; k < 4; ++k) sum[k] += static_cast<float>(w) * t[k];
        }
        for (float& v : sum) v /= static_cast<float>(step);
        put(i, sum);
    }
}

std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

} // namespace

struct Strikes::Open {
    std::unique_ptr<FT_LibraryRec_, LibraryDone> library;
    std::unique_ptr<FT_FaceRec_, FaceDone> face;  // done before the library it was made with
};

Strikes::Strikes(std::unique_ptr<Open> open) : open_(std::move(open)) {}
Strikes::Strikes(Strikes&&) noexcept = default;
Strikes& Strikes::operator=(Strikes&&) noexcept = default;
Strikes::~Strikes() = default;

base::Result<Strikes> Strikes::open(std::span<const std::byte> font, int index) {
    auto made = std::make_unique<Open>();
    FT_Library raw_library = nullptr;
    if (FT_Init_FreeType(&raw_library) != 0) return base::fail("FreeType could not be started.");
    made->library.reset(raw_library);
    FT_Face raw_face = nullptr;
    if (FT_New_Memory_Face(made->library.get(), reinterpret_cast<const FT_Byte*>(font.data()),
                           static_cast<FT_Long>(font.size()), index, &raw_face) != 0)
        return base::fail("The colour font could not be read.");
    made->face.reset(raw_face);
    if (raw_face->num_fixed_sizes < 1 || FT_Select_Size(raw_face, 0) != 0)
        return base::fail("The colour font has no bitmap strike.");
    return Strikes(std::move(made));
}

base::Result<Bitmap> Strikes::read(char32_t ch) const {
    FT_Face face = open_->face.get();
    const FT_UInt glyph = FT_Get_Char_Index(face, ch);
    if (glyph == 0)
        return base::fail(fmt::format("The colour font has no glyph for U+{:04X}.", static_cast<std::uint32_t>(ch)));
    if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0 ||
        (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0))
        return base::fail(fmt::format("The colour glyph for U+{:04X} could not be drawn.", static_cast<std::uint32_t>(ch)));
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0)
        return base::fail(fmt::format("The glyph for U+{:04X} is not in colour.", static_cast<std::uint32_t>(ch)));
    Bitmap out{static_cast<int>(bm.width), static_cast<int>(bm.rows), {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < out.width; ++x) {
            // FreeType's colour bitmaps are premultiplied BGRA; ImGui blends straight alpha.
            const unsigned char* p = row + 4 * x;
            const unsigned a = p[3];
            auto straight = [&](unsigned c) { return a ? std::min(255u, (c * 255 + a / 2) / a) : 0u; };
            out.pixels[static_cast<std::size_t>(y * out.width + x)] = IM_COL32(straight(p[2]), straight(p[1]), straight(p[0]), a);
        }
    }
    return out;
}

base::Result<Bitmap> strike(std::span<const std::byte> font, int index, char32_t ch) {
    auto strikes = Strikes::open(font, index);
    if (!strikes) return std::unexpected(std::move(strikes.error()));
    return strikes->read(ch);
}

Bitmap scale_to_height(const Bitmap& from, int height) {
    Bitmap out;
    if (from.width <= 0 || from.height <= 0 || height <= 0) return out;
    out.height = height;
    out.width = std::max(1, static_cast<int>(std::lround(static_cast<double>(from.width) * height / from.height)));
    auto texel = [](std::uint32_t c) {
        const float a = static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) / 255;
        auto ch = [&](int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255 * a; };
        return Texel{ch(IM_COL32_R_SHIFT), ch(IM_COL32_G_SHIFT), ch(IM_COL32_B_SHIFT), a};
    };
    // Rows first, then columns, in premultiplied colour so transparent pixels add no colour.
    std::vector<Texel> wide(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(from.height));
    for (int y = 0; y < from.height; ++y)
        resample(from.width, out.width,
                 [&](int x) { return texel(from.pixels[static_cast<std::size_t>(y * from.width + x)]); },
                 [&](int x, const Texel& t) { wide[static_cast<std::size_t>(y * out.width + x)] = t; });
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int x = 0; x < out.width; ++x)
        resample(from.height, out.height, [&](int y) { return wide[static_cast<std::size_t>(y * out.width + x)]; },
                 [&](int y, const Texel& t) {
                     const float a = t[3];
                     auto c = [&](float v) { return byte(a > 0 ? v / a : 0); };
                     out.pixels[static_cast<std::size_t>(y * out.width + x)] = IM_COL32(c(t[0]), c(t[1]), c(t[2]), byte(a));
                 });
    return out;
}

} // namespace tallowin::app::color_glyphs
