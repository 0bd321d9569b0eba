#pragma once
// The installed fonts a canvas draws what its own faces lack with: Chinese,
// Japanese and other scripts from outline fonts, emoji in colour. The host
// finds the font files and hands over their bytes (mapped, not copied); glyphs
// are read from them one at a time, as text first needs them, and every answer
// is remembered. One set serves every kestrin thread, behind one lock.

#include "kestrin-runtime/canvas/font_set.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kestrin_runtime {

// A font file as the host hands it over: its bytes stay readable while `keep` lives.
struct InstalledFont {
    std::span<const std::byte> bytes;
    int index = 0; // the face within a collection
    std::shared_ptr<const void> keep;
};

// The host's way to the machine's fonts. Asked under the faces' lock, once a
// character; the same file must come back as the same bytes.
class FontFinder {
  public:
    virtual ~FontFinder() = default;
    // An installed colour font (emoji) with a glyph for `c`.
    [[nodiscard]] virtual std::optional<InstalledFont> colour_font_for(char32_t c) = 0;
    // Any installed font with a glyph for `c`.
    [[nodiscard]] virtual std::optional<InstalledFont> font_for(char32_t c) = 0;
};

// Installed faces are numbered from here in a FaceGlyph, after the built-in ones.
inline constexpr std::uint8_t kFirstInstalledFace = 16;
inline constexpr std::size_t kMaxInstalledFaces = 32;
// Characters looked up at most, and glyphs whose metrics are kept: a stream
// of odd characters costs a bounded amount.
inline constexpr std::size_t kMaxInstalledChars = 4096;

// A colour glyph at its font's strike: premultiplied RGBA rows, placed like a
// GlyphBitmap, in pixels of a text `ppem` high.
struct ColourStrike {
    std::vector<std::uint8_t> rgba;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float ppem = 0;
};

// What layout needs of an installed glyph, in its font's units.
struct InstalledGlyph {
    std::uint16_t advance = 0;
    float units_per_em = 0;
    bool colour = false;
    // The box, to skip glyphs off the surface (a colour glyph's: its advance, and more than its height).
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    [[nodiscard]] bool has_box() const { return x_max > x_min && y_max > y_min; }
};

class FallbackFaces {
  public:
    explicit FallbackFaces(std::shared_ptr<FontFinder> finder);
    ~FallbackFaces();
    FallbackFaces(const FallbackFaces&) = delete;
    FallbackFaces& operator=(const FallbackFaces&) = delete;

    struct Found {
        FaceGlyph glyph;
        InstalledGlyph facts;
    };
    // The installed glyph to draw `c` with: a colour font's first when
    // `colour_first`; then none when `own_has` (the built-in faces draw it);
    // else an outline font's, else a colour font's. None when no installed font has it.
    [[nodiscard]] std::optional<Found> find(char32_t c, bool colour_first, bool own_has);
    // The colour font's glyphs for an emoji sequence (joined by U+200D, with
    // modifiers, keycaps, flags and tags), after its ligatures: one glyph when
    // the font draws the sequence as one. Empty when it has none for the first.
    [[nodiscard]] std::vector<Found> sequence(std::span<const char32_t> chars);

    // Outline glyphs in font units, y up; empty for colour glyphs and unreadable ones.
    [[nodiscard]] GlyphOutline outline(FaceGlyph g);
    [[nodiscard]] std::optional<ColourStrike> strike(FaceGlyph g);

    // How many installed font files are open (tests, the log).
    [[nodiscard]] std::size_t open_faces() const;

  private:
    struct State;
    std::shared_ptr<FontFinder> finder_;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

} // namespace kestrin_runtime
