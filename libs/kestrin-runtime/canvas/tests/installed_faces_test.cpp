// Canvas text from installed fonts: characters the built-in faces lack drawn
// from an outline font, emoji in colour with joined sequences as one glyph,
// and text the built-in faces cover drawn exactly as without them.

#include "base/text.hpp"
#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/canvas/fallback_faces.hpp"
#include "kestrin-runtime/canvas/text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using kestrin_runtime::Canvas;
using kestrin_runtime::FallbackFaces;
using kestrin_runtime::FontFinder;
using kestrin_runtime::FontSet;
using kestrin_runtime::InstalledFont;
using kestrin_runtime::text_width;

std::shared_ptr<const std::vector<std::byte>> read_font(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path << " is missing (run scripts/setup)";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto out = std::make_shared<std::vector<std::byte>>(bytes.size());
    std::memcpy(out->data(), bytes.data(), bytes.size());
    return out;
}

// The machine's CJK and colour emoji fonts, as a host hands them over; counts the questions.
class TwoFonts final : public FontFinder {
  public:
    std::optional<InstalledFont> colour_font_for(char32_t) override {
        ++asked;
        return InstalledFont{*colour, 0, colour};
    }
    std::optional<InstalledFont> font_for(char32_t) override {
        ++asked;
        return InstalledFont{*cjk, 0, cjk};
    }
    std::shared_ptr<const std::vector<std::byte>> cjk = read_font(KESTRIN_CJK_FONT);
    std::shared_ptr<const std::vector<std::byte>> colour = read_font(KESTRIN_COLOUR_FONT);
    int asked = 0;
};

struct Drawn {
    std::vector<std::uint8_t> pixels;
    int ink = 0;      // pixels drawn on
    int coloured = 0; // pixels whose channels differ (white text is grey wherever it is only text)
};

Drawn draw(const std::string& text, const std::shared_ptr<FallbackFaces>& faces, double size = 24,
           bool red = false) {
    Canvas c(160, 48);
    c.clear(0, 0, 0);
    c.set_fill(255, red ? 0 : 255, red ? 0 : 255, 1);
    c.set_font_size(size);
    c.set_installed_faces(faces);
    c.fill_text(text, 4, 34);
    Drawn d{{c.pixels().begin(), c.pixels().end()}};
    for (std::size_t i = 0; i < d.pixels.size(); i += 4) {
        const int r = d.pixels[i], g = d.pixels[i + 1], b = d.pixels[i + 2];
        d.ink += r + g + b > 0;
        d.coloured += std::abs(r - g) > 40 || std::abs(g - b) > 40;
    }
    return d;
}

class InstalledFaces : public ::testing::Test {
  protected:
    std::shared_ptr<TwoFonts> finder = std::make_shared<TwoFonts>();
    std::shared_ptr<FallbackFaces> faces = std::make_shared<FallbackFaces>(finder);
};

TEST_F(InstalledFaces, ChineseIsDrawnAsItsOwnGlyphsNotTheBuiltInBox) {
    const Drawn zhong = draw("中", faces), wen = draw("文", faces);
    const Drawn box = draw("中", nullptr), box_wen = draw("文", nullptr);
    EXPECT_EQ(box.pixels, box_wen.pixels) << "the built-in faces draw both as the same box";
    EXPECT_GT(zhong.ink, 20);
    EXPECT_GT(wen.ink, 20);
    EXPECT_NE(zhong.pixels, wen.pixels) << "two characters, two glyphs";
    EXPECT_NE(zhong.pixels, box.pixels);
    // Measured as drawn: a CJK glyph is a square, as wide as its size.
    EXPECT_NEAR(text_width(FontSet::get(), "中文", 24, faces.get()), 48, 2);
    EXPECT_EQ(finder->asked, 4) << "each character looked up once, colour font and outline font";
    (void)draw("中文中文", faces);
    EXPECT_EQ(finder->asked, 4) << "answers are remembered";
}

TEST_F(InstalledFaces, EmojiAreDrawnInColourAndAJoinedFamilyIsOneGlyph) {
    const Drawn crab = draw("🦀", faces), plain = draw("🦀", nullptr);
    EXPECT_GT(crab.coloured, 50) << "the crab is drawn in the font's colours";
    EXPECT_EQ(plain.coloured, 0) << "the built-in face draws it in the fill colour";
    EXPECT_GT(plain.ink, 20);

    const std::string woman = "👩";
    const std::string family = "👩\u200d👩\u200d👧\u200d👦";
    const double one = text_width(FontSet::get(), woman, 24, faces.get());
    EXPECT_GT(one, 15);
    EXPECT_NEAR(text_width(FontSet::get(), family, 24, faces.get()), one, 0.5) << "one glyph, as wide as one emoji";
    EXPECT_GT(text_width(FontSet::get(), family, 24), 3.5 * text_width(FontSet::get(), woman, 24))
        << "without installed faces the family splits into four";
    const Drawn joined = draw(family, faces), alone = draw(woman, faces);
    // The font draws families in greys: in its own colours all the same, whatever the fill.
    EXPECT_GT(joined.ink, 100);
    EXPECT_EQ(draw(family, faces, 24, true).pixels, joined.pixels);
    EXPECT_NE(draw(family, nullptr, 24, true).pixels, draw(family, nullptr).pixels);
    EXPECT_NE(joined.pixels, alone.pixels);
    // With the emoji variation selector a text-default character is drawn in colour too, without it as text.
    EXPECT_GT(draw("\u2764\ufe0f", faces).coloured, 20);
    EXPECT_EQ(draw("\u2764", faces).coloured, 0);
    // The whole line of the note: every part drawn, nothing in boxes.
    const Drawn note = draw("中文 🦀 " + family, faces);
    EXPECT_GT(note.coloured, 100);
    EXPECT_NEAR(text_width(FontSet::get(), "中文 🦀 " + family, 24, faces.get()),
                text_width(FontSet::get(), "中文", 24, faces.get()) + 2 * text_width(FontSet::get(), " ", 24) +
                    text_width(FontSet::get(), "🦀", 24, faces.get()) + one,
                0.01);
}

TEST_F(InstalledFaces, TextTheBuiltInFacesCoverIsDrawnAndMeasuredAsWithoutThem) {
    const std::vector<std::string> cases = {
        "Hello, World", "AV Wa To", "Grüße · ñ ø", "Ελληνικά Кириллица", "☀ ✓ ⌘ ⏎", "\xef\x80\x81 icons", "a\tb\nc"};
    for (const std::string& text : cases) {
        EXPECT_EQ(draw(text, faces).pixels, draw(text, nullptr).pixels) << text;
        EXPECT_EQ(text_width(FontSet::get(), text, 13, faces.get()), text_width(FontSet::get(), text, 13)) << text;
        EXPECT_EQ(draw(text, faces, 300).pixels, draw(text, nullptr, 300).pixels) << "as paths: " << text;
    }
    EXPECT_EQ(faces->open_faces(), 0u) << "no installed font is opened for them";
}

// A host whose font files are cut short or not fonts: the built-in box, no fault.
class BrokenFonts final : public FontFinder {
  public:
    std::optional<InstalledFont> colour_font_for(char32_t) override { return InstalledFont{*junk, 0, junk}; }
    std::optional<InstalledFont> font_for(char32_t) override { return InstalledFont{*junk, 0, junk}; }
    std::shared_ptr<const std::vector<std::byte>> junk = [] {
        auto cut = std::make_shared<std::vector<std::byte>>(*read_font(KESTRIN_CJK_FONT));
        cut->resize(200);
        return cut;
    }();
};

TEST(InstalledFacesBroken, AFontThatDoesNotReadLeavesTheBuiltInDrawing) {
    const auto broken = std::make_shared<FallbackFaces>(std::make_shared<BrokenFonts>());
    for (const std::string text : {"中文", "🦀", "👩\u200d👧"}) {
        EXPECT_EQ(draw(text, broken).pixels, draw(text, nullptr).pixels) << text;
        EXPECT_EQ(text_width(FontSet::get(), text, 13, broken.get()), text_width(FontSet::get(), text, 13)) << text;
    }
    EXPECT_EQ(broken->open_faces(), 0u);
}

} // namespace
