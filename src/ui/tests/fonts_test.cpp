// The font atlas off the window's critical paths: the start's bake made on a
// worker and taken when first needed, characters first seen in output added
// to the built atlas in place, and the atlas with them saved once they settle.

#include "ui/fonts.hpp"

#include "ui/color_glyphs.hpp"
#include "ui/color_sheet.hpp"
#include "platform/font_files.hpp"
#include "platform/mapped_file.hpp"
#include "platform/tests/support.hpp"
#include "ui/tests/fresh_context.hpp"
#include "ui/tests/glyph_pixels.hpp"
#include "startup_trace.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <set>
#include <span>
#include <thread>
#include <vector>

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
    const std::vector<unsigned> pixels = tallowin::ui::testing::pixels_of(*ImGui::GetIO().Fonts, g);
    return std::accumulate(pixels.begin(), pixels.end(), 0L);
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
    EXPECT_FALSE(fonts::rebuild_if_needed()) << "the frame waited for the glyph to be rasterised";
    EXPECT_EQ(fonts::own_glyph(*baked.font, U'字'), nullptr);
    fonts::wait_for_new_glyphs();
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

// A glyph's pixels in the current context's atlas.
std::vector<unsigned> pixels_of(const ImFontGlyph& g) { return tallowin::ui::testing::pixels_of(*ImGui::GetIO().Fonts, g); }

TEST(Fonts, AFaceFirstAskedForIsAddedToTheBuiltAtlasInPlace) {
    Baked baked(16);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFont* sixteen = baked.font;
    const std::vector<unsigned> m16 = pixels_of(*fonts::own_glyph(*sixteen, U'M'));
    (void)fonts::get(fonts::Family::Monospace, 27);
    (void)fonts::get(fonts::Family::Bold, 27);
    ASSERT_TRUE(fonts::rebuild_if_needed());
    EXPECT_EQ(ImGui::GetIO().Fonts, atlas) << "the atlas was rebuilt rather than added to";
    EXPECT_EQ(fonts::get(fonts::Family::Monospace, 16), sixteen);
    EXPECT_EQ(pixels_of(*fonts::own_glyph(*sixteen, U'M')), m16) << "a face baked before moved off its pixels";
    struct Seen {
        ImFontGlyph glyph;
        std::vector<unsigned> pixels;
    };
    std::vector<std::vector<Seen>> in_place;
    for (auto family : {fonts::Family::Monospace, fonts::Family::Bold}) {
        ImFont* font = fonts::get(family, 27);
        ASSERT_EQ(fonts::baked_size(font), 27);
        EXPECT_TRUE(atlas->Fonts.contains(font));
        auto& seen = in_place.emplace_back();
        for (const char32_t ch : {U'M', U'g', U'│', U'→'}) {
            const ImFontGlyph* g = fonts::own_glyph(*font, ch);
            ASSERT_NE(g, nullptr);
            seen.push_back({*g, pixels_of(*g)});
        }
    }
    EXPECT_FALSE(fonts::rebuild_if_needed());

    // The same glyphs, at the same places on the line and with the same pixels, as a whole bake.
    Baked whole(27);
    (void)fonts::get(fonts::Family::Bold, 27);
    fonts::rebuild_if_needed();
    std::size_t f = 0;
    for (auto family : {fonts::Family::Monospace, fonts::Family::Bold}) {
        ImFont* font = fonts::get(family, 27);
        std::size_t i = 0;
        for (const char32_t ch : {U'M', U'g', U'│', U'→'}) {
            const ImFontGlyph* g = fonts::own_glyph(*font, ch);
            ASSERT_NE(g, nullptr);
            const Seen& seen = in_place[f][i++];
            EXPECT_EQ(g->X0, seen.glyph.X0);
            EXPECT_EQ(g->Y0, seen.glyph.Y0);
            EXPECT_EQ(g->AdvanceX, seen.glyph.AdvanceX);
            EXPECT_EQ(pixels_of(*g), seen.pixels) << static_cast<std::uint32_t>(ch);
        }
        ++f;
    }
}

TEST(Fonts, SizesUnusedForAMinuteLeaveTheAtlas) {
    Baked baked(16);
    // Far ahead of the launch clock any window of this process has seen.
    const double t0 = startup_trace::since_launch_ms() + 1e7;
    // A frame at `at` that draws with 16 px alone.
    auto frame = [&](double at) {
        const auto next = fonts::drop_unused_sizes(at);
        (void)fonts::get(fonts::Family::Monospace, 16);
        return next;
    };
    // Two frames of 16 px alone first: sizes earlier tests left go now.
    (void)frame(t0 - 1'000);
    (void)frame(t0);
    for (const float px : {20.0f, 28.0f, 36.0f, 48.0f, 64.0f}) (void)fonts::get(fonts::Family::Monospace, px);
    fonts::rebuild_if_needed();
    ASSERT_EQ(fonts::baked_size(fonts::get(fonts::Family::Monospace, 64)), 64);
    const int height = ImGui::GetIO().Fonts->TexHeight;

    (void)frame(t0 + 500); // the sizes are on screen for the frame after they were drawn
    const auto next = frame(t0 + 1'000);
    ASSERT_TRUE(next) << "no frame is asked for when the unused sizes may go";
    EXPECT_LE(*next, std::chrono::milliseconds(59'001));
    EXPECT_GE(*next, std::chrono::milliseconds(58'999));
    (void)frame(t0 + 30'000);
    EXPECT_FALSE(fonts::rebuild_if_needed()) << "sizes went before a minute was up";

    (void)frame(t0 + 60'500);
    ASSERT_TRUE(fonts::rebuild_if_needed());
    EXPECT_LT(ImGui::GetIO().Fonts->TexHeight, height) << "the unused sizes still take the atlas's room";
    EXPECT_EQ(fonts::baked_size(fonts::get(fonts::Family::Monospace, 16)), 16) << "the size in use went too";
    EXPECT_NE(fonts::baked_size(fonts::get(fonts::Family::Monospace, 64)), 64);
    EXPECT_FALSE(frame(t0 + 61'000)) << "nothing is left to wait for once only sizes in use remain";
}

TEST(Fonts, SizesStillShownByKeptDrawingsStayInTheAtlas) {
    // A terminal's kept rows replay their 16 px regular and bold glyphs for
    // minutes without asking for the fonts; the panel beside it asks for 12 px.
    Baked baked(16);
    const double t0 = startup_trace::since_launch_ms() + 2e7;
    (void)fonts::get(fonts::Family::Bold, 16);
    (void)fonts::get(fonts::Family::Monospace, 12);
    fonts::rebuild_if_needed();
    auto frame = [&](double at) {
        (void)fonts::drop_unused_sizes(at);
        (void)fonts::get(fonts::Family::Monospace, 12);
        fonts::still_shown(16);
    };
    // What earlier tests left (sizes, characters on their way) goes first, in a minute of such frames.
    fonts::wait_for_new_glyphs();
    for (double at = t0; at <= t0 + 61'000; at += 1'000) {
        frame(at);
        fonts::rebuild_if_needed();
    }
    const ImFont* bold = fonts::get(fonts::Family::Bold, 16);
    for (double at = t0 + 62'000; at <= t0 + 192'000; at += 1'000) {
        frame(at);
        ASSERT_FALSE(fonts::rebuild_if_needed()) << "a size on screen left the atlas after " << (at - t0) << " ms";
    }
    EXPECT_EQ(fonts::get(fonts::Family::Bold, 16), bold) << "the atlas was baked again";
    EXPECT_EQ(fonts::baked_size(fonts::get(fonts::Family::Monospace, 16)), 16);
}

// Whether a glyph has a visible pixel that is not white, on the colour sheet.
bool in_colour(const ImFontGlyph& g) {
    if (!g.Colored) return false;
    return std::ranges::any_of(tallowin::ui::testing::sheet_pixels_of(fonts::color_sheet(), g), [](std::uint32_t p) {
        return (p >> IM_COL32_A_SHIFT & 0xFF) > 64 && (p & 0xFFFFFF) != 0xFFFFFF;
    });
}

TEST(Fonts, AnEmojiGoesOnTheColourSheetAndTheAtlasStaysOneChannel) {
    Baked baked(16);
    const ImFontGlyph* m = fonts::own_glyph(*baked.font, U'M');
    ASSERT_NE(m, nullptr);
    ASSERT_NE(ImGui::GetIO().Fonts->TexPixelsAlpha8, nullptr) << "text alone is one channel";
    const long text = coverage(*m);
    ASSERT_GT(text, 0);

    // With a face first asked for in the same frame, whose glyphs the texture
    // has not taken yet either.
    (void)fonts::take_texture_edits();
    (void)fonts::get(fonts::Family::Italic, 16);
    fonts::want(U'\U0001F389');
    ASSERT_TRUE(fonts::rebuild_if_needed());
    fonts::wait_for_new_glyphs();
    ASSERT_TRUE(fonts::rebuild_if_needed());
    const ImFontGlyph* party = fonts::own_glyph(*baked.font, U'\U0001F389');
    ASSERT_NE(party, nullptr) << "no installed font has U+1F389 (scripts/setup installs one)";
    EXPECT_TRUE(party->Colored) << "drawn from an outline font: is fonts-noto-color-emoji installed?";
    EXPECT_EQ(party->Y1 - party->Y0, 16);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    EXPECT_NE(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
    EXPECT_EQ(coverage(*fonts::own_glyph(*baked.font, U'M')), text);
    EXPECT_TRUE(in_colour(*party));
    const color_sheet::Sheet& sheet = fonts::color_sheet();
    EXPECT_LE(static_cast<std::size_t>(sheet.height()), 2u * 18) << "the sheet holds the emoji, not the atlas";
    const auto edits = fonts::take_texture_edits();
    ASSERT_TRUE(edits.has_value());
    EXPECT_FALSE(edits->colours);
    ASSERT_GT(edits->patches.size(), 100u) << "the italic face's glyphs";
    for (const AtlasEdits::Patch& p : edits->patches)
        ASSERT_EQ(p.pixels.size(), static_cast<std::size_t>(p.width) * p.height) << "a patch in colour";

    // A whole bake (and so a load of its saved copy) puts them on the sheet too.
    const std::uint64_t version = sheet.version();
    // More sizes than the atlas keeps: baked whole, without the oldest.
    for (int px = 5; px < 32; ++px) (void)fonts::get(fonts::Family::Monospace, static_cast<float>(px));
    (void)fonts::get(fonts::Family::Monospace, 16);
    ASSERT_TRUE(fonts::rebuild_if_needed());
    EXPECT_NE(sheet.version(), version);
    const ImFontAtlas& rebaked = *ImGui::GetIO().Fonts;
    ASSERT_NE(&rebaked, &atlas);
    EXPECT_NE(rebaked.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(rebaked.TexPixelsRGBA32, nullptr);
    const ImFontGlyph* again = fonts::own_glyph(*fonts::get(fonts::Family::Monospace, 16), U'\U0001F389');
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(in_colour(*again));
    EXPECT_EQ(coverage(*fonts::own_glyph(*fonts::get(fonts::Family::Monospace, 16), U'M')), text);
}

TEST(Fonts, InterfaceTextWithACharacterTheFacesLackGetsItFromAnInstalledFont) {
    Baked baked(16);
    constexpr char32_t kPause = U'\u23F8';
    ASSERT_EQ(fonts::own_glyph(*baked.font, kPause), nullptr) << "the built-in faces have no ⏸";
    // Drawn as a view draws a label: not through the terminal's cells.
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, {1000, 100});
    list.AddText(baked.font, 16, {0, 0}, IM_COL32_WHITE, "⏸ holding off");
    (void)fonts::rebuild_if_needed();
    fonts::wait_for_new_glyphs();
    (void)fonts::rebuild_if_needed();
    EXPECT_NE(fonts::own_glyph(*baked.font, kPause), nullptr) << "the text's ⏸ stays the fallback box";
}

TEST(Fonts, TheFontsOfNewCharactersAreLookedForOffTheDrawingThread) {
    Baked baked(16);
    const std::size_t before = platform::font_lookups_on_this_thread();
    // CJK from an outline font, an emoji from a colour font.
    for (const char32_t ch : {U'\u9CE5', U'\U0001F680'}) {
        fonts::want(ch);
        (void)fonts::rebuild_if_needed();
        fonts::wait_for_new_glyphs();
        (void)fonts::rebuild_if_needed();
        EXPECT_NE(fonts::own_glyph(*baked.font, ch), nullptr)
            << "U+" << std::hex << static_cast<std::uint32_t>(ch) << " was never added (scripts/setup installs its font)";
    }
    EXPECT_EQ(platform::font_lookups_on_this_thread(), before) << "fontconfig was asked on the drawing thread";
}

TEST(Fonts, GlyphsAddedInPlaceAreSavedInTheFirstQuietFrameAfterTheOutput) {
    platform::testing::TempDir dir;
    fonts::set_cache_folder(dir.path());
    {
        Baked baked(16);
        // Frames on a clock of the test's own, far past any earlier test's.
        double now = startup_trace::since_launch_ms() + 3e7;
        std::optional<std::chrono::milliseconds> due;
        const auto frame_after = [&](double ms) {
            now += ms;
            due = fonts::drop_unused_sizes(now);
            (void)fonts::get(fonts::Family::Monospace, 16);
            const bool changed = fonts::rebuild_if_needed();
            fonts::finish_saving();
            return changed;
        };
        // The sizes earlier tests left go first.
        (void)frame_after(1000);
        // Two characters in two frames of a flood: one save for both, once no
        // more come. (A first fallback font is baked whole, and that bake is
        // saved as every whole bake is; the second character is added in place.)
        fonts::want(U'漢');
        (void)frame_after(33);
        fonts::wait_for_new_glyphs();
        ASSERT_TRUE(frame_after(33));
        fonts::want(U'語');
        (void)frame_after(33);
        fonts::wait_for_new_glyphs();
        ASSERT_TRUE(frame_after(33));
        const std::set<fs::path> before = saved_atlases(dir.path());
        // The flood goes on for seconds without new characters: its frames bake nothing.
        for (int i = 0; i < 120; ++i) (void)frame_after(33);
        EXPECT_EQ(saved_atlases(dir.path()), before) << "saved while the output went on";
        // Once it stops, the window is asked for the quiet frame that saves.
        ASSERT_TRUE(due) << "no frame is asked for to save the added characters";
        EXPECT_GE(due->count(), 700);
        EXPECT_LE(due->count(), 800);
        (void)frame_after(static_cast<double>(due->count()));
        EXPECT_EQ(saved_atlases(dir.path()).size(), before.size() + 1) << "the quiet frame saved nothing";
        // The quiet frame asked for itself before it saved; from here nothing is waited for.
        ASSERT_TRUE(due);
        EXPECT_FALSE(fonts::next_due()) << "a frame is still asked for to save what is saved";
        EXPECT_TRUE(fonts::at_rest());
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

TEST(Fonts, CharactersABurstOfOutputBroughtLeaveTheAtlasOnceNoRowShowsThem) {
    Baked baked(16);
    double now = startup_trace::since_launch_ms() + 5e7;
    // A frame on the test's own clock whose rows draw `shown`; the workers'
    // bakes are done before the next frame looks for them.
    const auto frame_after = [&](double ms, std::span<const char32_t> shown) {
        now += ms;
        (void)fonts::drop_unused_sizes(now);
        (void)fonts::get(fonts::Family::Monospace, 16);
        (void)fonts::get(fonts::Family::Monospace, 12);  // the interface's text
        fonts::drawn(shown);
        fonts::finish_saving();
        return fonts::rebuild_if_needed();
    };
    // Sizes earlier tests left go, a minute on.
    (void)frame_after(1000, {});
    (void)frame_after(61'000, {});
    // CJK from an outline font and an emoji from the colour font, then a
    // character that stays on screen.
    const std::vector<char32_t> burst{U'猫', U'犬', U'\U0001F431'};
    const std::vector<char32_t> stays{U'山'};
    std::vector<char32_t> all = burst;
    all.insert(all.end(), stays.begin(), stays.end());
    for (const char32_t ch : all) fonts::want_in_cells(ch, 16);
    const auto glyph = [&](char32_t ch) { return fonts::own_glyph(*fonts::get(fonts::Family::Monospace, 16), ch); };
    // Looked up, the fonts mapped, rasterised, placed: a frame or a few.
    const auto settle = [&] {
        for (int i = 0; i < 10 && (i < 2 || !fonts::at_rest()); ++i) {
            (void)frame_after(16, all);
            fonts::wait_for_new_glyphs();
        }
    };
    settle();
    for (const char32_t ch : all)
        ASSERT_NE(glyph(ch), nullptr) << "U+" << std::hex << static_cast<std::uint32_t>(ch)
                                      << " was never added (scripts/setup installs its font)";
    EXPECT_EQ(fonts::own_glyph(*fonts::get(fonts::Family::Monospace, 12), U'猫'), nullptr)
        << "a character of the cells is baked into the interface's faces too";

    // The burst scrolls away while 山 stays on screen.
    for (int second = 1; second <= 12; ++second) {
        (void)frame_after(1000, stays);
        ASSERT_NE(glyph(U'猫'), nullptr) << "gone after " << second << " s, while recent";
    }
    for (int second = 13; second <= 20; ++second) (void)frame_after(1000, stays);
    for (const char32_t ch : burst)
        EXPECT_EQ(glyph(ch), nullptr) << "U+" << std::hex << static_cast<std::uint32_t>(ch) << " is still in the atlas";
    EXPECT_NE(glyph(U'山'), nullptr) << "a character on screen left the atlas";
    EXPECT_NE(glyph(U'M'), nullptr);
    EXPECT_TRUE(fonts::at_rest());
    EXPECT_FALSE(fonts::next_due()) << "a character on screen asks for frames";

    // Drawn again, it comes back.
    fonts::want_in_cells(U'猫', 16);
    settle();
    EXPECT_NE(glyph(U'猫'), nullptr);
}

TEST(Fonts, TheWindowIsToldOnceWhenTheFontWorkersHaveAllEndedWithNothingOnItsWay) {
    Baked baked(16);
    std::atomic<int> woken = 0;
    fonts::on_new_glyphs([&] { ++woken; });
    double now = startup_trace::since_launch_ms() + 7e7;
    // Frames until nothing is on its way, each after the workers' work is done.
    const auto settle = [&] {
        for (int i = 0; i < 20 && (i < 2 || !fonts::at_rest()); ++i) {
            now += 16;
            (void)fonts::drop_unused_sizes(now);
            (void)fonts::get(fonts::Family::Monospace, 16);
            (void)fonts::rebuild_if_needed();
            fonts::wait_for_new_glyphs();
            fonts::finish_saving();
        }
        ASSERT_TRUE(fonts::at_rest());
    };
    settle();
    (void)fonts::workers_ended();  // what earlier tests left running
    for (const char32_t ch : {U'鳥', U'魚'}) {
        woken = 0;
        fonts::want_in_cells(ch, 16);
        EXPECT_FALSE(fonts::workers_ended()) << "told while its font is looked up";
        settle();
        EXPECT_GT(woken.load(), 0);
        EXPECT_TRUE(fonts::workers_ended()) << "not told once the workers for U+" << std::hex
                                            << static_cast<std::uint32_t>(ch) << " ended";
        EXPECT_FALSE(fonts::workers_ended()) << "told twice";
    }
    // The lookup of a new character ended, but its answer is not taken yet: not told.
    fonts::want_in_cells(U'虫', 16);
    fonts::finish_saving();
    EXPECT_FALSE(fonts::workers_ended()) << "told while a character's glyphs are on their way";
    settle();
    fonts::on_new_glyphs({});
}

TEST(Fonts, HundredsOfEmojiAreAllDrawnInColourEachKeptAtTheSizeItIsDrawnAt) {
    // 500 distinct emoji the installed colour font has.
    const auto file = platform::color_font_file_for(U'\U0001F600');
    ASSERT_TRUE(file.has_value()) << "no colour font (scripts/setup installs fonts-noto-color-emoji)";
    const auto mapped = platform::map_shared(file->path);
    ASSERT_TRUE(mapped.has_value()) << mapped.error().message;
    const auto strikes = color_glyphs::Strikes::open((*mapped)->bytes(), file->index);
    ASSERT_TRUE(strikes.has_value()) << strikes.error().message;
    std::vector<char32_t> emoji;
    int strike_height = 0;
    for (char32_t ch = 0x1F300; ch < 0x1FB00 && emoji.size() < 500; ++ch)
        if (auto bitmap = strikes->read(ch)) {
            emoji.push_back(ch);
            strike_height = bitmap->height;
        }
    ASSERT_EQ(emoji.size(), 500u);
    ASSERT_GT(strike_height, 40) << "a strike the size of a cell shows nothing";

    Baked baked(16);
    double now = startup_trace::since_launch_ms() + 9e7;
    // Frames whose rows show every one of them, until nothing is on its way.
    const auto settle = [&](int px) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 2 || !fonts::at_rest(); ++i) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the emoji never settled";
            now += 16;
            (void)fonts::drop_unused_sizes(now);
            (void)fonts::get(fonts::Family::Monospace, 16);
            (void)fonts::get(fonts::Family::Monospace, static_cast<float>(px));
            fonts::drawn(emoji);
            (void)fonts::rebuild_if_needed();
            fonts::wait_for_new_glyphs();
            fonts::finish_saving();
        }
    };
    // The sizes earlier tests left go first, a minute on: the emoji are added in place.
    settle(16);
    now += 61'000;
    settle(16);
    const std::uint64_t builds = fonts::generation();
    for (const char32_t ch : emoji) fonts::want_in_cells(ch, 16);
    settle(16);
    ASSERT_GT(fonts::generation(), builds);
    // Each in colour, and kept at the cell's size alone: not the strike, some 70 KB.
    const auto check = [&](int px, std::set<int> kept_at) {
        ImFont* font = fonts::get(fonts::Family::Monospace, static_cast<float>(px));
        ASSERT_EQ(fonts::baked_size(font), px);
        for (const char32_t ch : emoji) {
            SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(ch) << " at " << std::dec << px);
            const ImFontGlyph* g = fonts::own_glyph(*font, ch);
            ASSERT_NE(g, nullptr);
            ASSERT_TRUE(g->Colored) << "drawn from an outline font";
            EXPECT_EQ(g->Y1 - g->Y0, px);
            EXPECT_TRUE(in_colour(*g)) << "its pixels on the sheet are not in colour";
            std::set<int> heights;
            for (const auto& [w, h] : fonts::color_glyph_kept(ch)) {
                heights.insert(h);
                if (h == px) {
                    EXPECT_EQ(w, std::lround(g->X1 - g->X0));
                }
            }
            EXPECT_EQ(heights, kept_at);
        }
    };
    check(16, {16});
    const fonts::ColorGlyphsHeld held = fonts::color_glyphs_held();
    EXPECT_GE(held.glyphs, 500u);
    EXPECT_LT(held.kept_bytes, held.glyphs * 2048) << "more than a cell's pixels kept for each";

    // Cells drawn at a size first asked for later: the glyphs are read from the font again.
    fonts::want_in_cells(emoji.front(), 20);
    settle(20);
    check(20, {16, 20});
    check(16, {16, 20});
}

} // namespace
} // namespace tallowin::app
