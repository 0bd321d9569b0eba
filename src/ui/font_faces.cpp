#include "ui/font_faces.hpp"

#include "ui/assets.hpp"
#include "ui/emoji_presentation.hpp"
#include "ui/atlas_stack.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <thread>

namespace tallowin::app::font_faces {
namespace {

using fonts::Family;

// Threads a bake is shared among; each part bakes some of the faces.
constexpr std::size_t kBakeThreads = 3;
// The parts' width: what one bake of the usual faces picks.
constexpr int kPartWidth = 1024;

} // namespace

AtlasPtr new_atlas() {
    AtlasPtr atlas(IM_NEW(ImFontAtlas)());
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // Rounded up to a power of two, the texture's height was mostly empty rows kept at idle.
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    return atlas;
}

void add_face(ImFontAtlas& atlas, std::span<const std::byte> face, float px, bool merge, const ImWchar* ranges,
              int index) {
    ImFontConfig cfg;
    cfg.FontNo = index;
    // The atlas copies a face it does not own, once per face and size, and
    // keeps the copy for as long as it lives: megabytes of font files held
    // twice. Said to be its own, it reads the face in place; it is told the
    // truth once added, so that it never frees constant data of the program
    // or the fallback files mapped, which outlive it.
    cfg.FontDataOwnedByAtlas = true;
    cfg.MergeMode = merge;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    // ImGui's API takes a mutable pointer but never writes to the face.
    void* data = const_cast<std::byte*>(face.data());
    atlas.AddFontFromMemoryTTF(data, static_cast<int>(face.size()), px, &cfg, ranges);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
}

ImFont* bake(ImFontAtlas& atlas, std::span<const PlannedFallback> fallbacks, const CellSizes& cell_sizes, Family family,
             int px) {
    const float size = static_cast<float>(px);
    const bool cells = cell_sizes.contains(px);
    // A list of ranges is its closing 0 alone when it holds none.
    const auto some = [](const std::vector<ImWchar>& ranges) { return ranges.size() > 1; };
    switch (family) {
    case Family::Proportional:
    case Family::Monospace:
        add_face(atlas, assets::jbmono_regular(), size, false, kTextRanges);
        add_face(atlas, assets::fallback_sans(), size, true, kTextRanges);
        add_face(atlas, assets::fallback_serif(), size, true, kTextRanges);
        for (const PlannedFallback& f : fallbacks) {
            if (some(f.ranges)) add_face(atlas, f.file->bytes(), size, true, f.ranges.data(), f.index);
            if (cells && some(f.cell_ranges)) add_face(atlas, f.file->bytes(), size, true, f.cell_ranges.data(), f.index);
        }
        break;
    case Family::Medium: add_face(atlas, assets::jbmono_medium(), size, false, kTextRanges); break;
    case Family::Bold: add_face(atlas, assets::jbmono_bold(), size, false, kTextRanges); break;
    case Family::Italic: add_face(atlas, assets::jbmono_italic(), size, false, kTextRanges); break;
    case Family::BoldItalic: add_face(atlas, assets::jbmono_bold_italic(), size, false, kTextRanges); break;
    }
    return atlas.Fonts.back();
}

int color_width(const ColorGlyph& g, int px) {
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(g.strike_width) * px / g.strike_height)));
}

base::Result<color_glyphs::Bitmap> read_strike(const color_glyphs::Strikes& strikes, char32_t ch) {
    base::Result<color_glyphs::Bitmap> read = base::fail("No sequence was asked of the colour font.");
    for (const std::u32string& sequence : emoji::sequences_of(ch))
        if ((read = strikes.read(sequence))) break;
    return read;
}

void keep_color_sizes(std::vector<ColorGlyph>& glyphs, std::span<const int> sizes, const CellSizes& cell_sizes,
                      bool others_stay, bool make) {
    // Each font opened once for all the glyphs read from it again.
    std::map<std::pair<const platform::MappedFile*, int>, base::Result<color_glyphs::Strikes>> opened;
    for (ColorGlyph& g : glyphs) {
        std::set<int> wanted;
        for (const int px : sizes)
            if (g.everywhere || cell_sizes.contains(px)) wanted.insert(px);
        if (!others_stay) std::erase_if(g.sized, [&](const auto& kept) { return !wanted.contains(kept.first); });
        if (!make) continue;
        std::shared_ptr<const color_glyphs::Bitmap> from = g.strike;
        // Every size it is drawn at is made now: the strike is not needed again.
        if (!others_stay) g.strike.reset();
        for (const int px : wanted) {
            if (g.sized.contains(px)) continue;
            if (!from && g.file) {
                const std::pair face{g.file.get(), g.index};
                auto it = opened.find(face);
                if (it == opened.end()) it = opened.emplace(face, color_glyphs::Strikes::open(g.file->bytes(), g.index)).first;
                auto read = it->second ? read_strike(*it->second, g.ch) : base::Result<color_glyphs::Bitmap>(std::unexpected(it->second.error()));
                if (!read) {
                    base::log::debug("tallowin::app", "fonts :: {} It is left out at {} px.", read.error().message, px);
                    break;
                }
                from = std::make_shared<const color_glyphs::Bitmap>(std::move(*read));
            }
            if (!from) break;
            g.sized[px] = std::make_shared<const color_glyphs::Bitmap>(color_glyphs::scale_to_height(*from, px));
        }
    }
    // What was read of them is not needed again until the next size.
    for (const auto& [face, strikes] : opened) face.first->drop_resident();
}

float color_top(const ImFont& font, int height) { return std::round((font.Ascent - font.Descent - height) / 2); }

void add_color_rects(ImFontAtlas& atlas, ImFont& font, int px, const CellSizes& cell_sizes,
                     const std::vector<ColorGlyph>& glyphs, std::vector<ColorRect>& out) {
    const bool cells = cell_sizes.contains(px);
    for (std::size_t g = 0; g < glyphs.size(); ++g) {
        if (!glyphs[g].everywhere && !cells) continue;
        const int w = color_width(glyphs[g], px);
        out.push_back({atlas.AddCustomRectFontGlyph(&font, static_cast<ImWchar>(glyphs[g].ch), w, px,
                                                    static_cast<float>(w), {0, 0}),
                       g, &font});
    }
}

void paint_color_rects(ImFontAtlas& atlas, const std::vector<ColorRect>& rects, const std::vector<ColorGlyph>& glyphs) {
    if (rects.empty()) return;
    unsigned char* data = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&data, &width, &height);
    auto* pixels = reinterpret_cast<std::uint32_t*>(data);
    for (const ColorRect& c : rects) {
        const ColorGlyph& glyph = glyphs[c.glyph];
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(c.rect);
        // A size that could not be made is left clear.
        if (const auto kept = glyph.sized.find(r->Height); kept != glyph.sized.end()) {
            const color_glyphs::Bitmap& bitmap = *kept->second;
            const int w = std::min<int>(bitmap.width, r->Width);
            for (int y = 0; y < bitmap.height && r->Y + y < height; ++y)
                std::copy_n(bitmap.pixels.data() + static_cast<std::ptrdiff_t>(y) * bitmap.width, w,
                            pixels + static_cast<std::ptrdiff_t>(r->Y + y) * width + r->X);
        }
        for (ImFontGlyph& g : c.font->Glyphs)
            if (g.Codepoint == static_cast<unsigned>(glyph.ch)) {
                const float top = color_top(*c.font, r->Height);
                g.Colored = true;
                g.Y0 = top;
                g.Y1 = top + r->Height;
            }
    }
    IM_FREE(atlas.TexPixelsAlpha8);
    atlas.TexPixelsAlpha8 = nullptr;
    atlas.TexPixelsUseColors = true;
}

// ImGui's lookup tables are dense up to a font's highest character, eight
// bytes each: the replacement character U+FFFD alone stretches every baked
// font's tables to 64K entries, half a megabyte a font held at idle. It is the
// fallback glyph, which answers for any character past the tables, so they
// end after the highest other character.
void trim_lookup(ImFont& font) {
    if (!font.FallbackGlyph) return;
    int top = -1;
    for (const ImFontGlyph& g : font.Glyphs)
        if (g.Codepoint != font.FallbackChar && g.Codepoint < IM_FAR_CODEPOINT) top = std::max(top, static_cast<int>(g.Codepoint));
    const int size = top + 1;
    if (size == 0 || size >= font.IndexLookup.Size || static_cast<int>(font.FallbackChar) < size) return;
    // ImVector keeps its capacity when shrunk: copy into exact-size ones.
    ImVector<float> advances;
    advances.resize(size);
    std::copy_n(font.IndexAdvanceX.Data, size, advances.Data);
    ImVector<ImWchar> lookup;
    lookup.resize(size);
    std::copy_n(font.IndexLookup.Data, size, lookup.Data);
    font.IndexAdvanceX.swap(advances);
    font.IndexLookup.swap(lookup);
}

bool bake_in_parts(ImFontAtlas& whole, std::span<const Face> faces, std::span<const PlannedFallback> fallbacks,
                   const CellSizes& cell_sizes, const std::vector<ColorGlyph>& color_glyphs) {
    const std::size_t threads = std::min({kBakeThreads, static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency())),
                                          faces.size()});
    if (threads < 2) return false;
    // Largest faces first, each to the lightest part; a text face is three faces merged.
    const auto weight = [&](std::size_t i) {
        const double px = faces[i].second;
        return px * px * (faces[i].first == Family::Monospace ? 1.5 : 1.0);
    };
    std::vector<std::size_t> order(faces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight(a) > weight(b); });
    std::vector<std::vector<int>> groups(threads);
    std::vector<double> load(threads, 0);
    for (std::size_t i : order) {
        const auto lightest = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        groups[lightest].push_back(static_cast<int>(i));
        load[lightest] += weight(i);
    }
    std::vector<AtlasPtr> parts(threads);
    const auto build = [&](std::size_t g) {
        parts[g] = new_atlas();
        ImFontAtlas& part = *parts[g];
        part.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
        part.TexDesiredWidth = kPartWidth;
        std::vector<ColorRect> rects;
        for (int i : groups[g]) {
            const auto [family, px] = faces[static_cast<std::size_t>(i)];
            ImFont* font = bake(part, fallbacks, cell_sizes, family, px);
            if (family == Family::Monospace) add_color_rects(part, *font, px, cell_sizes, color_glyphs, rects);
        }
        part.Build();
        paint_color_rects(part, rects, color_glyphs);
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t g = 1; g < threads; ++g) {
            try {
                helpers.push_back(base::spawn_named("font-bake-part", [&build, g](std::stop_token) { build(g); }));
            } catch (const std::system_error&) {
                build(g);
            }
        }
        build(0);
    }
    std::vector<atlas_stack::Part> stacked;
    for (std::size_t g = 0; g < threads; ++g) stacked.push_back({parts[g].get(), groups[g]});
    return atlas_stack::stack(whole, stacked);
}

} // namespace tallowin::app::font_faces
