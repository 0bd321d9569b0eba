// The saved font atlas: a warm start takes it only when it was made from the
// same fonts at the same sizes, and never trusts a damaged file.

#include "ui/atlas_cache.hpp"

#include "base/files.hpp"
#include "platform/tests/support.hpp"
#include "ui/assets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace tallowin;
using namespace tallowin::app;
namespace fs = std::filesystem;

namespace {

// One face at `px`, added to a fresh atlas and, when asked, built.
struct Atlas {
    // Owns the font that `font` points to, so the pointer is good only as long as this struct
    // lives.
    ImFontAtlas atlas;
    ImFont* font = nullptr;
    explicit Atlas(float px, bool build) {
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        ImFontConfig cfg;
        // The font bytes belong to the assets; without this the atlas would try to free them when
        // it is destroyed.
        cfg.FontDataOwnedByAtlas = false;
        const auto face = assets::jbmono_regular();
        font = atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(face.data()), static_cast<int>(face.size()), px, &cfg);
        // Left out for a warm start: load then gets an atlas that knows its faces but has no
        // glyphs or pixels yet.
        if (build) atlas.Build();
    }
};

// Stands in for a real cache key: 13 and "a" give "sizes 13; face a", so a change in either the
// size or the digest makes another key.
std::string key_for(float px, std::string_view face_digest) {
    return "sizes " + std::to_string(static_cast<int>(px)) + "; face " + std::string(face_digest);
}

} // namespace

TEST(AtlasCache, AWarmStartGetsTheSameGlyphsAndPixels) {
    platform::testing::TempDir dir;
    // The test does not create the "fonts" folder, so save has to.
    const fs::path file = dir.path() / "fonts" / "atlas.bin";
    Atlas baked(13, true);
    ASSERT_TRUE(atlas_cache::save(file, key_for(13, "a"), baked.atlas));
    // The file must be readable and writable by its owner alone; the mask keeps only the
    // permission bits proper.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    Atlas warm(13, false);
    ASSERT_TRUE(atlas_cache::load(file, key_for(13, "a"), warm.atlas));
    EXPECT_TRUE(warm.atlas.IsBuilt());
    // The sizes are asserted first because the byte comparison below reads width times height
    // bytes from both atlases.
    ASSERT_EQ(warm.atlas.TexWidth, baked.atlas.TexWidth);
    ASSERT_EQ(warm.atlas.TexHeight, baked.atlas.TexHeight);
    EXPECT_EQ(std::memcmp(warm.atlas.TexPixelsAlpha8, baked.atlas.TexPixelsAlpha8,
                          static_cast<std::size_t>(baked.atlas.TexWidth) * baked.atlas.TexHeight),
              0);
    EXPECT_EQ(warm.font->FontSize, baked.font->FontSize);
    EXPECT_EQ(warm.font->Ascent, baked.font->Ascent);
    ASSERT_EQ(warm.font->Glyphs.Size, baked.font->Glyphs.Size);
    // Two ASCII letters, an accented one, and the tab, a glyph Dear ImGui makes itself while
    // building its lookup tables.
    for (ImWchar c : {ImWchar('A'), ImWchar('g'), ImWchar(0xE9), ImWchar('\t')}) {
        const ImFontGlyph* want = baked.font->FindGlyphNoFallback(c);
        const ImFontGlyph* got = warm.font->FindGlyphNoFallback(c);
        ASSERT_NE(want, nullptr) << c;
        ASSERT_NE(got, nullptr) << c;
        // Compares the whole glyph, so its texture coordinates have to match as well as its
        // metrics.
        EXPECT_EQ(std::memcmp(want, got, sizeof *want), 0) << c;
    }
    EXPECT_EQ(warm.font->FallbackChar, baked.font->FallbackChar);
    EXPECT_EQ(warm.font->CalcTextSizeA(13, 1e9f, 0, "tallowin").x, baked.font->CalcTextSizeA(13, 1e9f, 0, "tallowin").x);
    EXPECT_EQ(warm.atlas.TexUvWhitePixel.x, baked.atlas.TexUvWhitePixel.x);
    // The custom rectangles are part of the atlas too, and have to come back from the file in the
    // same number.
    EXPECT_EQ(warm.atlas.CustomRects.Size, baked.atlas.CustomRects.Size);
}

TEST(AtlasCache, AnotherFontOrScaleIsRebuiltNotLoaded) {
    platform::testing::TempDir dir;
    const fs::path file = dir.path() / "atlas.bin";
    Atlas baked(13, true);
    ASSERT_TRUE(atlas_cache::save(file, key_for(13, "a"), baked.atlas));
    struct Case {
        float px;
        std::string key;
    };
    // A font file whose bytes changed; the same text size at twice the scale.
    for (const Case& c : {Case{13, key_for(13, "b")}, Case{26, key_for(26, "a")}}) {
        // The warm atlas is set up to match the key asked for, at 13 and then 26 pixels, so it is
        // the key stored in the file that differs.
        Atlas warm(c.px, false);
        const auto loaded = atlas_cache::load(file, c.key, warm.atlas);
        ASSERT_FALSE(loaded) << c.key;
        EXPECT_EQ(loaded.error().message, "The font atlas cache " + file.string() + " was made for other fonts.");
        // A refused load must leave the atlas unbuilt, or the Build that follows would not start
        // from a clean state.
        EXPECT_FALSE(warm.atlas.IsBuilt());
        warm.atlas.Build(); // rebuilt as if there were no file
        EXPECT_EQ(warm.font->FontSize, c.px);
    }
}

// Each kind of damage has to be reported with its own reason and leave the atlas unbuilt. The key
// is "k" throughout, so no case can fail merely for a wrong key.
TEST(AtlasCache, ADamagedFileIsNotTrusted) {
    platform::testing::TempDir dir;
    const fs::path file = dir.path() / "atlas.bin";
    Atlas baked(13, true);
    ASSERT_TRUE(atlas_cache::save(file, "k", baked.atlas));
    const std::string good = *base::read_file(file);
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    std::string flipped = good;
    // Flips a single bit in the middle of the file; the length and the first bytes stay as they
    // were, which leaves the checksum to notice it.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    // A third of the file still begins like an atlas file and fails at the checksum, while the
    // empty file and the run of x's are turned away before that.
    const Case cases[] = {
        {"one byte changed", flipped, "its checksum does not match"},
        {"cut short", good.substr(0, good.size() / 3), "its checksum does not match"},
        {"empty", "", "not an atlas file"},
        {"another file", std::string(200, 'x'), "not an atlas file"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(base::write_file_atomic(file, c.bytes));
        Atlas warm(13, false);
        const auto loaded = atlas_cache::load(file, "k", warm.atlas);
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error().message, "The font atlas cache " + file.string() + " is damaged (" + c.reason + ").")
            << c.what;
        EXPECT_FALSE(warm.atlas.IsBuilt()) << c.what;
    }
    // A whole file made for other fonts in the same atlas: two faces where one was saved.
    ASSERT_TRUE(base::write_file_atomic(file, good));
    // The file is intact again and the key matches, so the count of fonts, two against one saved,
    // is what has to stop the load.
    Atlas two(13, false);
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    const auto face = assets::jbmono_bold();
    two.atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(face.data()), static_cast<int>(face.size()), 13, &cfg);
    const auto loaded = atlas_cache::load(file, "k", two.atlas);
    ASSERT_FALSE(loaded);
    // Looks for just the part of the message that tells this refusal from the ones above.
    EXPECT_NE(loaded.error().message.find("another number of fonts"), std::string::npos);
    EXPECT_FALSE(two.atlas.IsBuilt());
}
