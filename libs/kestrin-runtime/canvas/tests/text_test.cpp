/*
 * Checks how characters find their glyphs in the fallback faces, how wide text measures, and what
 * fill_text leaves on a canvas. Expected faces and widths come from an oracle file whose lines are
 * chosen by their first word; the other tests compare two canvases or two measurements that should
 * agree. Where pixels can't tell how a glyph was drawn, the tests look into the canvas's glyph
 * cache, whose keys combine size, glyph, face and quarter-pixel position. The tests share the font
 * set from fonts(), while each canvas and its cache start fresh.
 */
#include "base/text.hpp"
#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/canvas/text.hpp"
#include "pixels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestrin_runtime::Canvas;
using kestrin_runtime::FaceGlyph;
using kestrin_runtime::FontSet;
using kestrin_runtime::GlyphKey;
using kestrin_runtime::text_width;

const FontSet& fonts() { return FontSet::get(); }

std::string utf8(char32_t c) {
    std::string s;
    base::append_utf8(s, c);
    return s;
}

// Turns pairs of hex digits into bytes, so "4142" gives "AB". An odd digit at the end is dropped,
// and a pair that doesn't start with a hex digit makes std::stoi throw.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Returns the rest of each line that starts with the given word and a space. A missing file or an
// absent kind is recorded as a failure but doesn't stop the caller, whose loop then has nothing to
// go through.
std::vector<std::string> oracle_lines(const std::string& kind) {
    std::ifstream in(KESTRIN_TEXT_ORACLE);
    EXPECT_TRUE(in) << "the oracle file " << KESTRIN_TEXT_ORACLE << " is missing";
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(kind + " ")) out.push_back(line.substr(kind.size() + 1));
    EXPECT_FALSE(out.empty()) << "no " << kind << " lines in the oracle";
    return out;
}

struct Pick {
    unsigned face;
    char32_t c;
    std::string hex;
};
// Characters the oracle found in one face and in no earlier one.
std::vector<Pick> picks() {
    std::vector<Pick> out;
    for (const std::string& line : oracle_lines("pick")) {
        std::istringstream in(line);
        Pick p{};
        in >> p.face >> p.hex;
        // The hex text is kept beside the parsed character because failure messages print it.
        p.c = static_cast<char32_t>(std::stoul(p.hex, nullptr, 16));
        out.push_back(p);
    }
    return out;
}

std::vector<std::byte> read_file(const std::string& path) {
    // Binary mode keeps line-end translation from altering the font bytes on platforms that do it.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Copies the pixels, so a result taken before drawing stays as it was when the canvas changes.
std::vector<std::uint8_t> pixels_of(const Canvas& c) { return {c.pixels().begin(), c.pixels().end()}; }

Canvas white_text_canvas(std::uint32_t w, std::uint32_t h, double size) {
    Canvas c(w, h);
    c.set_fill(255, 255, 255, 1);
    c.set_font_size(size);
    return c;
}

TEST(FontSet, HoldsTheFourFacesAndFallsBackInOrder) {
    // This has to hold before anything else, since the tests index faces by fixed positions.
    ASSERT_EQ(fonts().faces().size(), 4u);
    for (const Pick& p : picks()) {
        EXPECT_EQ(fonts().glyph_for(p.c).face, p.face) << "U+" << p.hex;
        // Glyph 0 is also the answer for a character that no face has, so the face number alone
        // wouldn't prove that the character was found.
        EXPECT_NE(fonts().glyph_for(p.c).glyph, 0) << "U+" << p.hex;
    }
    // Box drawing belongs to the monospace face (the emoji face is cut to its
    // blocks), and a character no face has is face 0's glyph 0.
    for (const std::string& line : oracle_lines("has")) {
        std::istringstream in(line);
        std::string hex, in_faces;
        in >> hex >> in_faces;
        const auto c = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
        // The second word has one digit per face, in order, so the position of the first '1' is
        // the expected face: "0110" means face 1.
        const auto first = in_faces.find('1');
        const FaceGlyph got = fonts().glyph_for(c);
        if (first == std::string::npos) {
            EXPECT_EQ(got, (FaceGlyph{0, 0})) << "U+" << hex;
        } else {
            EXPECT_EQ(got.face, first) << "U+" << hex;
        }
    }
    EXPECT_EQ(fonts().glyph_for(0x2500).face, 3);
    EXPECT_EQ(fonts().glyph_for(0x4E00), (FaceGlyph{0, 0}));
    // Font units become pixels by multiplying by the size and dividing by the units per em. A
    // missing character must take up the width of face 0's glyph 0.
    const double box = fonts().faces()[0].advance(0) * 10.0 / fonts().faces()[0].units_per_em;
    EXPECT_GT(box, 0);
    EXPECT_DOUBLE_EQ(text_width(fonts(), "\xe4\xb8\x80", 10), box);
}

TEST(FontSet, AFaceThatDoesNotParseIsLeftOutAndTheOthersKeepTheirOrder) {
    std::vector<std::vector<std::byte>> files;
    for (const char* name : {"DejaVuSans-ExtraLight.ttf", "Symbola-emoji.ttf", "fontawesome-webfont.ttf", "Hack-Regular.ttf"})
        files.push_back(read_file(std::string(KESTRIN_FONT_DIR) + "/" + name));
    files[1].resize(64); // a cut-off file
    // The spans only view the buffers in files, so the cut has to come first: a span made earlier
    // would keep the old length.
    std::vector<std::span<const std::byte>> spans(files.begin(), files.end());
    const FontSet set = FontSet::from_files(spans);
    ASSERT_EQ(set.faces().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // With the second file left out, the new faces 0, 1 and 2 must match the full set's faces
        // 0, 2 and 3.
        const auto& want = fonts().faces()[i == 0 ? 0 : i + 1];
        EXPECT_EQ(set.faces()[i].units_per_em, want.units_per_em) << i;
        EXPECT_EQ(set.faces()[i].advances, want.advances) << i;
    }
    const std::vector<std::span<const std::byte>> none;
    const FontSet empty = FontSet::from_files(none);
    EXPECT_TRUE(empty.faces().empty());
    // With no faces there are no advances to add, so the width is 0 instead of an error.
    EXPECT_EQ(text_width(empty, "Hello", 10), 0);
}

TEST(TextWidth, IsTheAdvancesPlusKerningOfTheFontFiles) {
    for (const std::string& line : oracle_lines("width")) {
        std::istringstream in(line);
        std::string hex;
        double want = 0;
        in >> hex >> want;
        const std::string text = from_hex(hex);
        EXPECT_NEAR(text_width(fonts(), text, 10), want, 1e-9) << text;
        // Widths grow in proportion to the size, with no rounding to whole pixels: size 25 is 2.5
        // times size 10.
        EXPECT_NEAR(text_width(fonts(), text, 25), want * 2.5, 1e-9) << text;
    }
    // The kerned pairs really are kerned: a layout without kerning would differ.
    const auto& f0 = fonts().faces()[0];
    const double plain = (f0.advance(fonts().latin('A').glyph) + f0.advance(fonts().latin('V').glyph)) * 10.0 / 2048;
    EXPECT_LT(text_width(fonts(), "AV", 10), plain);
}

TEST(TextWidth, ControlsAndInvisibleMarksFollowTheLayoutRules) {
    struct Case {
        std::string text, same_as;
    };
    // Tab, line feed, carriage return and form feed each measure as a space, while zero-width and
    // direction marks and other controls add nothing. Some literals are split before "B" because a
    // hex escape would otherwise take the B as another digit.
    for (const Case& c : {Case{"A\tB", "A B"}, Case{"A\nB", "A B"}, Case{"A\rB\fC", "A B C"},
                          Case{"A\xe2\x80\x8b" "B", "AB"}, Case{"A\xc2\xad" "B\x01\x7f", "AB"},
                          Case{"\xef\xbb\xbfW\xef\xb8\x8f", "W"}, Case{"A\xe2\x80\xae" "B", "AB"}}) {
        EXPECT_EQ(text_width(fonts(), c.text, 10), text_width(fonts(), c.same_as, 10)) << c.text;
    }
    // These direction isolates stay in the character list, so text_chars must not filter them out.
    for (char32_t c = 0x2066; c <= 0x2069; ++c)
        EXPECT_EQ(kestrin_runtime::text_chars("a" + utf8(c)), (std::u32string{U'a', c}));
    // A byte that can't start a character and a sequence cut off at the end each become one
    // replacement character.
    EXPECT_EQ(kestrin_runtime::text_chars("a\xff\xc3"), (std::u32string{U'a', 0xFFFD, 0xFFFD}));
    // NaN fails every ordered comparison, so a plain "size <= 0" test would let it through; it is
    // checked beside zero and a negative size.
    for (const double size : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(text_width(fonts(), "Hello", size), 0) << size;
}

TEST(TextWidth, ReadsAtMost65536BytesCutAtACharacter) {
    // The euro sign's three bytes straddle byte 65,536.
    const std::string text = std::string(65534, 'a') + "\xe2\x82\xac";
    ASSERT_EQ(text.size(), 65537u);
    // A limit of 65,536 bytes would keep two of the euro sign's three bytes, so the cut moves back
    // to 65,534.
    EXPECT_EQ(kestrin_runtime::text_prefix(text).size(), 65534u);
    EXPECT_EQ(text_width(fonts(), text, 10), text_width(fonts(), std::string(65534, 'a'), 10));
    // Text of exactly the limit is kept whole.
    EXPECT_EQ(kestrin_runtime::text_prefix(std::string(65536, 'a')).size(), 65536u);
}

TEST(FillText, LineFeedDrawsOneLineWithASpaceAndDrawingIsDeterministic) {
    Canvas a = white_text_canvas(120, 40, 14), b = white_text_canvas(120, 40, 14), c = white_text_canvas(120, 40, 14);
    a.fill_text("A\nB", 5, 20);
    b.fill_text("A B", 5, 20);
    c.fill_text("A B", 5, 20);
    EXPECT_TRUE(a.dirty().set);
    EXPECT_EQ(pixels_of(a), pixels_of(b));
    EXPECT_EQ(pixels_of(b), pixels_of(c));
    EXPECT_EQ(a.dirty(), b.dirty());
}

TEST(FillText, EachFallbackFaceDrawsItsOwnCharacters) {
    for (const Pick& p : picks()) {
        Canvas canvas = white_text_canvas(60, 60, 30);
        canvas.fill_text(utf8(p.c), 5, 40);
        EXPECT_TRUE(canvas.dirty().set) << "U+" << p.hex;
        const FaceGlyph fg = fonts().glyph_for(p.c);
        // The key holds the size as the bits of a float. The quarter is 0 because the pen starts
        // at the whole number 5. Finding the key shows that the glyph came from the expected face,
        // which a changed canvas alone wouldn't.
        EXPECT_NE(canvas.glyph_cache().find(GlyphKey{std::bit_cast<std::uint32_t>(30.0f), fg.glyph,
                                                     static_cast<std::uint8_t>(p.face), 0}),
                  nullptr)
            << "U+" << p.hex;
    }
}

TEST(FillText, NothingIsDrawnForUnusableArguments) {
    struct Case {
        const char* what;
        double size, x, y, alpha;
    };
    for (const Case& c : {Case{"size 0", 0, 10, 20, 1}, Case{"far above", 10, 10, -100, 1},
                          Case{"far below", 10, 10, 200, 1}, Case{"transparent", 10, 10, 20, 0},
                          Case{"NaN x", 10, std::nan(""), 20, 1}, Case{"infinite y", 10, 10, HUGE_VAL, 1}}) {
        Canvas canvas(64, 64);
        canvas.set_fill(255, 255, 255, c.alpha);
        canvas.set_font_size(c.size);
        const auto before = pixels_of(canvas);
        canvas.fill_text("Hello", c.x, c.y);
        EXPECT_EQ(pixels_of(canvas), before) << c.what;
        EXPECT_FALSE(canvas.dirty().set) << c.what;
        // An empty cache shows that the call gave up before it rendered a glyph, not merely that
        // the result was invisible.
        EXPECT_EQ(canvas.glyph_cache().size(), 0u) << c.what;
    }
}

TEST(FillText, PenSnapsToQuarterPixelsAndBaselineRoundsHalvesAway) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(14.0f);
    const FaceGlyph l = fonts().latin('l');
    struct Case {
        double x;
        std::uint8_t quarter;
    };
    // The pen goes to the nearest quarter: 10.3 * 4 = 41.2 becomes 41, which is pixel 10 and
    // quarter 1. 10.9 * 4 = 43.6 becomes 44, which carries over to pixel 11 and quarter 0.
    for (const Case c : {Case{10.0, 0}, Case{10.3, 1}, Case{10.9, 0}}) {
        Canvas canvas = white_text_canvas(40, 40, 14);
        canvas.fill_text("l", c.x, 20);
        EXPECT_EQ(canvas.glyph_cache().size(), 1u) << c.x;
        EXPECT_NE(canvas.glyph_cache().find(GlyphKey{bits, l.glyph, l.face, c.quarter}), nullptr) << c.x;
    }
    Canvas at_10_9 = white_text_canvas(40, 40, 14), at_11 = white_text_canvas(40, 40, 14);
    at_10_9.fill_text("l", 10.9, 20);
    at_11.fill_text("l", 11, 20);
    // The cache key shows only the quarter; equal pixels prove that the carry into the next whole
    // pixel happened too.
    EXPECT_EQ(pixels_of(at_10_9), pixels_of(at_11));

    struct Baseline {
        double y, same_as, differs_from;
    };
    // Halves move away from zero on both sides, so -10.5 goes to -11, where rounding halves up
    // would give -10. At size 80 the tail of the "g" still reaches the canvas from a baseline
    // above it.
    for (const Baseline b : {Baseline{10.5, 11, 10}, Baseline{-10.5, -11, -10}, Baseline{20.4, 20, 21}}) {
        Canvas p = white_text_canvas(60, 60, 80), q = white_text_canvas(60, 60, 80), r = white_text_canvas(60, 60, 80);
        p.fill_text("g", 2, b.y);
        q.fill_text("g", 2, b.same_as);
        r.fill_text("g", 2, b.differs_from);
        EXPECT_TRUE(p.dirty().set) << b.y;
        EXPECT_EQ(pixels_of(p), pixels_of(q)) << b.y;
        // The neighbouring baseline must look different, or the match above would say nothing
        // about rounding.
        EXPECT_NE(pixels_of(p), pixels_of(r)) << b.y;
    }
}

TEST(FillText, AtMost16384GlyphsAreDrawnWhileLayoutContinues) {
    // The tiny size keeps the drawn glyphs' total width inside the canvas. Otherwise clipping at
    // the right edge, not the glyph limit, would decide where the dirty area ends.
    const double size = 0.5;
    Canvas canvas = white_text_canvas(4096, 4, size);
    const std::string text(20000, 'i');
    canvas.fill_text(text, 0, 2);
    ASSERT_TRUE(canvas.dirty().set);
    const double reach = text_width(fonts(), std::string(16384, 'i'), size);
    EXPECT_LE(canvas.dirty().x1, static_cast<std::uint32_t>(std::ceil(reach)) + 2);
    // The lower bound, the width of 16,000 glyphs, catches drawing that stops well before the
    // limit.
    EXPECT_GE(canvas.dirty().x1, static_cast<std::uint32_t>(text_width(fonts(), std::string(16000, 'i'), size)));
    // Measuring doesn't stop at the drawing limit: the 3,616 further glyphs still count towards
    // the width.
    EXPECT_GT(text_width(fonts(), text, size), reach + 100);
}

TEST(FillText, LargeTextIsFilledAsPathsAndSmallerTextComesFromTheCache) {
    Canvas big = white_text_canvas(400, 400, 300), edge = white_text_canvas(400, 400, 256);
    big.fill_text("O", 0, 300);
    edge.fill_text("O", 0, 300);
    EXPECT_TRUE(big.dirty().set);
    EXPECT_EQ(big.glyph_cache().size(), 0u);
    // Size 256 still goes through the cache, so the change to paths comes somewhere above it.
    EXPECT_EQ(edge.glyph_cache().size(), 1u);
    // The path route blends plain coverage, the cached route through the 0.7
    // curve: the curve makes the outline's soft edge pixels brighter.
    const auto soft_sum = [](const Canvas& c) {
        std::uint64_t n = 0, sum = 0;
        // Steps by four bytes to read one channel per pixel; white on black has equal colour
        // channels. Only partly covered pixels count, and the result is their mean, so the number
        // of edge pixels doesn't matter.
        for (std::size_t i = 0; i < c.pixels().size(); i += 4)
            if (c.pixels()[i] > 0 && c.pixels()[i] < 255) ++n, sum += c.pixels()[i];
        return n == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(n);
    };
    EXPECT_GT(soft_sum(edge), soft_sum(big) + 10);
}

TEST(FillText, TheGlyphCacheStaysWithinItsBounds) {
    Canvas canvas = white_text_canvas(300, 300, 10);
    std::size_t most = 0;
    for (int i = 0; i < 5000; ++i) {
        // Each of the 5000 sizes makes new keys for "H" and "x", about 10,000 in all, so old
        // entries have to give way. The exact match after the loop shows that the cache fills up
        // to its limit and stops there.
        canvas.set_font_size(4 + i * 0.01);
        canvas.fill_text("Hx", 0, 30);
        most = std::max(most, canvas.glyph_cache().size());
        ASSERT_LE(canvas.glyph_cache().cached_bytes(), kestrin_runtime::kMaxGlyphCacheBytes);
    }
    EXPECT_EQ(most, kestrin_runtime::kMaxCachedGlyphs);
    std::uint64_t bytes = 0;
    for (int i = 0; i < 400; ++i) {
        // Sizes from 150 to 249.75 stay on the cached route but give large bitmaps, so this loop
        // presses on the byte limit instead of the glyph count.
        canvas.set_font_size(150 + i * 0.25);
        canvas.fill_text("W", 0, 250);
        bytes = std::max(bytes, canvas.glyph_cache().cached_bytes());
        ASSERT_LE(canvas.glyph_cache().cached_bytes(), kestrin_runtime::kMaxGlyphCacheBytes);
    }
    // Without this, a cache that emptied itself far too early would still pass the upper bound.
    EXPECT_GT(bytes, kestrin_runtime::kMaxGlyphCacheBytes * 3 / 4);
}

TEST(FillText, HostileTextStaysOnTheCanvas) {
    std::string junk;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        // The fixed seed repeats the same bytes on each run, and unsigned overflow simply wraps.
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1664525u + 1013904223u;
        junk += static_cast<char>(seed >> 24);
    }
    Canvas canvas = white_text_canvas(64, 64, 12);
    canvas.fill_text(junk, -3, 30);
    EXPECT_TRUE(std::isfinite(text_width(fonts(), junk, 12)));
    EXPECT_LE(canvas.dirty().x1, 64u);
    // These positions are finite, so a check for NaN or infinity lets them pass, yet they don't
    // fit in a float or an integer pixel position.
    for (const double x : {-1e300, 1e300}) {
        Canvas far = white_text_canvas(64, 64, 12);
        far.fill_text("Hello", x, 30);
        EXPECT_FALSE(far.dirty().set) << x;
    }
}

} // namespace
