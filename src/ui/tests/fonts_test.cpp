// The font atlas off the window's critical paths: the start's bake made on a
// worker and taken when first needed, characters first seen in output added
// to the built atlas in place, and the atlas with them saved once they settle.

#include "ui/fonts.hpp"

#include "platform/tests/support.hpp"
#include "ui/tests/fresh_context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

namespace tallowin::app {
namespace {

namespace fs = std::filesystem;

std::set<fs::path> saved_atlases(const fs::path& cache) {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cache / "fonts", ec))
        if (entry.path().extension() == ".bin") out.insert(entry.path());
    return out;
}

// The summed coverage of a glyph's pixels in the atlas's own copy of them.
long coverage(const ImFontGlyph& g) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const int w = atlas.TexWidth, h = atlas.TexHeight;
    long sum = 0;
    const auto at = [](float uv, int size) { return static_cast<int>(std::lround(uv * static_cast<float>(size))); };
    for (int y = at(g.V0, h); y < at(g.V1, h); ++y)
        for (int x = at(g.U0, w); x < at(g.U1, w); ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            sum += atlas.TexPixelsAlpha8 ? atlas.TexPixelsAlpha8[at] : atlas.TexPixelsRGBA32[at] >> 24;
        }
    return sum;
}

// A context of its own with the monospace face at `px` baked into it.
struct Baked {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ui::testing::fresh_context();
    ImFont* font = nullptr;
    explicit Baked(float px) {
        fonts::install();
        (void)fonts::get(fonts::Family::Monospace, px);
        fonts::rebuild_if_needed();
        font = fonts::get(fonts::Family::Monospace, px);
    }
    Baked(const Baked&) = delete;
    Baked& operator=(const Baked&) = delete;
    ~Baked() {
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }
};

TEST(Fonts, TheStartsBakeIsMadeOnAWorkerAndTakenWhenFirstNeeded) {
    platform::testing::TempDir dir;
    fonts::set_cache_folder(dir.path());
    for (const bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm" : "cold");
        // Started with no GUI context at all, as the program starts it before its window.
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(nullptr);
        fonts::bake_in_background();
        ImGuiContext* context = ui::testing::fresh_context();
        fonts::install();
        ImFont* font = fonts::get(fonts::Family::Monospace, 12);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(fonts::baked_size(font), 12);
        EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
        EXPECT_TRUE(ImGui::GetIO().Fonts->Fonts.contains(font)) << "the bake is this context's atlas";
        EXPECT_NE(fonts::own_glyph(*font, U'M'), nullptr);
        EXPECT_EQ(fonts::loaded_from_cache(), warm);
        EXPECT_FALSE(fonts::rebuild_if_needed()) << "nothing is left to bake";
        // The worker saves the cold bake after handing it over.
        fonts::finish_saving();
        EXPECT_FALSE(saved_atlases(dir.path()).empty());
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }
    fonts::set_cache_folder(std::nullopt);
}

TEST(Fonts, ACharacterFirstSeenInOutputIsAddedToTheBuiltAtlasInPlace) {
    Baked baked(16);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int height = atlas->TexHeight;
    ASSERT_EQ(fonts::own_glyph(*baked.font, U'字'), nullptr) << "the built-in faces have no CJK";
    const std::uint64_t generation = fonts::generation();
    (void)fonts::take_texture_edits();

    fonts::want(U'字');
    ASSERT_TRUE(fonts::rebuild_if_needed()) << "the texture must take the new glyph";
    EXPECT_EQ(ImGui::GetIO().Fonts, atlas) << "the atlas was rebuilt rather than added to";
    EXPECT_EQ(fonts::get(fonts::Family::Monospace, 16), baked.font);
    EXPECT_GT(fonts::generation(), generation) << "rows drawn with a stand-in are drawn again";
    const ImFontGlyph* added = fonts::own_glyph(*baked.font, U'字');
    ASSERT_NE(added, nullptr) << "no installed font has 字 (scripts/setup installs one)";
    EXPECT_GT(coverage(*added), 0) << "its pixels are in the atlas";
    EXPECT_NE(fonts::own_glyph(*baked.font, U'M'), nullptr);
    EXPECT_NE(baked.font->FindGlyph(U'\t'), nullptr);

    // The texture takes only the new glyph's pixels, where the atlas put them.
    const auto edits = fonts::take_texture_edits();
    ASSERT_TRUE(edits.has_value());
    EXPECT_EQ(edits->height, atlas->TexHeight);
    EXPECT_GE(atlas->TexHeight, height);
    const auto placed = std::find_if(edits->patches.begin(), edits->patches.end(), [&](const AtlasEdits::Patch& p) {
        return p.x == static_cast<int>(std::lround(added->U0 * atlas->TexWidth)) &&
               p.y == static_cast<int>(std::lround(added->V0 * atlas->TexHeight));
    });
    ASSERT_NE(placed, edits->patches.end());
    EXPECT_EQ(placed->width, static_cast<int>(std::lround((added->U1 - added->U0) * atlas->TexWidth)));
    EXPECT_FALSE(fonts::take_texture_edits().has_value()) << "taken once";

    // It sits exactly as a whole bake with the same fallback places it.
    const ImFontGlyph in_place = *added;
    {
        Baked whole(16);
        const ImFontGlyph* g = fonts::own_glyph(*whole.font, U'字');
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->X0, in_place.X0);
        EXPECT_EQ(g->X1, in_place.X1);
        EXPECT_EQ(g->Y0, in_place.Y0);
        EXPECT_EQ(g->Y1, in_place.Y1);
        EXPECT_EQ(g->AdvanceX, in_place.AdvanceX);
    }
}

TEST(Fonts, AnEmojiTurnsTheAtlasToColourKeepingItsText) {
    Baked baked(16);
    const ImFontGlyph* m = fonts::own_glyph(*baked.font, U'M');
    ASSERT_NE(m, nullptr);
    ASSERT_NE(ImGui::GetIO().Fonts->TexPixelsAlpha8, nullptr) << "text alone is one channel";
    const long text = coverage(*m);
    ASSERT_GT(text, 0);

    fonts::want(U'\U0001F389');
    ASSERT_TRUE(fonts::rebuild_if_needed());
    const ImFontGlyph* party = fonts::own_glyph(*baked.font, U'\U0001F389');
    ASSERT_NE(party, nullptr) << "no installed font has U+1F389 (scripts/setup installs one)";
    EXPECT_TRUE(party->Colored) << "drawn from an outline font: is fonts-noto-color-emoji installed?";
    EXPECT_EQ(party->Y1 - party->Y0, 16);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
    ASSERT_NE(atlas.TexPixelsRGBA32, nullptr);
    EXPECT_EQ(coverage(*fonts::own_glyph(*baked.font, U'M')), text) << "the text's coverage is now its alpha";
    EXPECT_GT(coverage(*party), 0);
    const auto edits = fonts::take_texture_edits();
    ASSERT_TRUE(edits.has_value());
    EXPECT_TRUE(edits->colours);
}

TEST(Fonts, GlyphsAddedInPlaceAreSavedOnceTheySettle) {
    platform::testing::TempDir dir;
    fonts::set_cache_folder(dir.path());
    {
        Baked baked(16);
        fonts::finish_saving();
        const std::set<fs::path> before = saved_atlases(dir.path());
        // Two characters in two frames: one save for both, once no more come.
        fonts::want(U'漢');
        ASSERT_TRUE(fonts::rebuild_if_needed());
        fonts::want(U'語');
        ASSERT_TRUE(fonts::rebuild_if_needed());
        fonts::finish_saving();
        EXPECT_EQ(saved_atlases(dir.path()), before) << "saved before the characters settled";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (saved_atlases(dir.path()) == before && std::chrono::steady_clock::now() < deadline) {
            fonts::rebuild_if_needed();
            fonts::finish_saving();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(saved_atlases(dir.path()).size(), before.size() + 1);
    }
    // A new atlas with these characters loads the saved one, and it holds them.
    {
        Baked again(16);
        EXPECT_TRUE(fonts::loaded_from_cache());
        EXPECT_NE(fonts::own_glyph(*again.font, U'漢'), nullptr);
        EXPECT_NE(fonts::own_glyph(*again.font, U'語'), nullptr);
    }
    fonts::set_cache_folder(std::nullopt);
}

} // namespace
} // namespace tallowin::app
