#pragma once
// One line of text on a canvas: characters as layout sees them, the pen
// advance with pair kerning (shared by measuring and drawing, so the two
// always agree), glyph masks from the canvas's cache, and large glyphs
// filled as paths. Every call is bounded in glyphs, pixels and bytes read.

#include "kestrin-runtime/canvas/fallback_faces.hpp"
#include "kestrin-runtime/canvas/font_set.hpp"
#include "kestrin-runtime/canvas/glyph_cache.hpp"
#include "kestrin-runtime/canvas/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin_runtime {

inline constexpr std::size_t kMaxTextBytes = 65536;
inline constexpr std::uint32_t kMaxGlyphsPerText = 16384;
inline constexpr std::uint64_t kTextPixelBudgetPerArea = 16;
inline constexpr float kLargestCachedGlyphSize = 256.0f;
inline constexpr std::uint64_t kMaxGlyphPixels = 4'194'304;

// The text cut to its first 65,536 bytes at a character boundary.
[[nodiscard]] std::string_view text_prefix(std::string_view text);

// Decoded characters (invalid UTF-8 as U+FFFD); tab, line feed, form feed and
// carriage return become spaces, other controls and invisible marks are dropped.
[[nodiscard]] std::u32string text_chars(std::string_view text);

// Width in pixels; 0 for a size not above 0 or no faces. With `installed`,
// what the built-in faces lack (and emoji, in colour) comes from installed fonts.
[[nodiscard]] double text_width(const FontSet& fonts, std::string_view text, double size,
                                FallbackFaces* installed = nullptr);

struct TextBudget {
    std::uint32_t glyphs = kMaxGlyphsPerText;
    std::uint64_t pixels = 0;
    void take(std::uint64_t area) { pixels = area < pixels ? pixels - area : 0; }
    [[nodiscard]] bool spent() const { return glyphs == 0 || pixels == 0; }
};

// Draws from pen x along baseline y; `coverage` is the canvas's rasteriser scratch.
// The rectangle of touched pixels (`set` when any was).
[[nodiscard]] DirtyRect draw_text(const FontSet& fonts, Surface surface, GlyphCache& cache,
                                  std::vector<float>& coverage, std::string_view text, float size, double x, double y,
                                  CanvasColor colour, FallbackFaces* installed = nullptr);

[[nodiscard]] const GlyphBitmap& rasterize_glyph(const GlyphOutline& outline, float units_per_em, GlyphCache& cache,
                                                 const GlyphKey& key, float size);

// A colour glyph's strike scaled to text `size` pixels high.
[[nodiscard]] GlyphBitmap scale_strike(const ColourStrike& strike, float size);

[[nodiscard]] std::optional<PixelRect> blit_glyph(Surface surface, const GlyphBitmap& bitmap, std::int64_t x,
                                                  std::int64_t y, CanvasColor colour, std::uint8_t alpha,
                                                  TextBudget& budget);

[[nodiscard]] std::optional<PixelRect> fill_glyph_path(const GlyphOutline& outline, float units_per_em,
                                                       Surface surface, std::vector<float>& coverage, float size,
                                                       double pen_x, double baseline, CanvasColor colour,
                                                       TextBudget& budget);

} // namespace kestrin_runtime
