#include "ui/fonts.hpp"

#include "ui/assets.hpp"
#include "ui/atlas_cache.hpp"
#include "ui/color_glyphs.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/font_files.hpp"
#include "startup_trace.hpp"
#include "version.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::app::fonts {
namespace {

// Each baked size costs atlas space; older sizes give way beyond this many.
constexpr std::size_t kMaxBakedSizes = 24;
constexpr float kMinSize = 4.0f;
constexpr float kMaxSize = 160.0f;

// Ranges baked from JetBrains Mono, then filled from the fallback face where
// JetBrains Mono has no glyph (the first face that has a glyph keeps it).
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F,  // Latin
    0x0300, 0x036F,  // combining marks, drawn over their base character
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2000, 0x206F,  // general punctuation: "…", "·" neighbours, dashes
    0x2070, 0x20CF,  // super/subscripts, currency
    0x2100, 0x214F,  // letterlike
    0x2190, 0x23FF,  // arrows ("↺", "↵"), maths, technical ("⌘", "⌥", "⇧")
    0x2500, 0x27BF,  // box drawing, blocks, shapes ("▴", "▼"), symbols, dingbats
    0x27F0, 0x297F,  // supplemental arrows ("⤢")
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// Characters beyond the built-in faces are looked up once each; this many at
// most, so that a stream of odd characters cannot grow the atlas without end.
constexpr std::size_t kMaxFallbackChars = 4096;

// An installed font file that draws characters the built-in faces lack, and
// which of them it is baked for.
struct Fallback {
    platform::FontFile file;
    std::string bytes;
    std::uint64_t digest = 0;
    std::vector<ImWchar> ranges;  // pairs, then the closing 0
};

// An installed colour font (emoji) and the characters drawn from it, each
// kept at the font's own strike and scaled to every text size at a rebuild.
struct ColorFont {
    platform::FontFile file;
    std::string bytes;
    std::uint64_t digest = 0;
};
struct ColorGlyph {
    char32_t ch = 0;
    std::size_t font = 0;  // index into the colour fonts
    color_glyphs::Bitmap strike;
};
// A strike is some 70 KB: beyond this many, emoji are drawn from an outline font.
constexpr std::size_t kMaxColorGlyphs = 256;

// With no list kept by an earlier start, the faces the window's first frame
// draws at the default text size (the chrome's labels and glyphs, and the
// terminal's text), so that a first start bakes once. A guess that misses
// costs one more bake, as any new size does.
constexpr int kFirstStartFaces[] = {10, 11, 13, 14, 16};

// How long after launch the faces asked for count as the start's.
constexpr double kStartFacesMs = 2000;

// Saved bakes kept in the cache folder; older ones give way.
constexpr std::size_t kMaxCachedAtlases = 8;

struct Baked {
    ImFont* font = nullptr;
    std::uint64_t last_use = 0;
};

struct State {
    std::once_flag once;
    int install_count = 0;
    std::map<std::pair<Family, int>, Baked> baked;
    bool dirty = false;
    std::uint64_t clock = 0;
    std::uint64_t generation = 0;
    std::vector<Fallback> fallbacks;
    std::vector<ColorFont> color_fonts;
    std::vector<ColorGlyph> color_glyphs;
    std::set<char32_t> looked_up;
    // The atlas the cached fonts live in. Another context (a second window, a
    // test) bakes into its own atlas; once that one is gone the cached
    // pointers dangle, so a different atlas means bake again.
    const ImFontAtlas* atlas = nullptr;
    std::optional<std::filesystem::path> cache_folder;
    // The faces list as the cache folder holds it, and whether this start kept its own.
    std::string start_faces;
    bool start_faces_kept = false;
    bool start_faces_traced = false;
};

State& state() {
    static State s;
    return s;
}

// Whether the cached fonts belong to the current context's atlas. The address
// alone could be a new atlas where a freed one was, so the fonts must be in it.
bool baked_here(const State& s) {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (s.atlas != atlas || atlas->Fonts.empty()) return false;
    for (const auto& [key, baked] : s.baked)
        if (baked.font && !atlas->Fonts.contains(baked.font)) return false;
    return true;
}

// Proportional text is drawn with the same faces as monospace: one bake serves both.
Family bake_family(Family family) { return family == Family::Proportional ? Family::Monospace : family; }

int size_key(float size) {
    return static_cast<int>(std::lround(std::clamp(size, kMinSize, kMaxSize)));
}

void add_face(ImFontAtlas& atlas, std::span<const std::byte> face, float px, bool merge,
              const ImWchar* ranges, int index = 0) {
    ImFontConfig cfg;
    cfg.FontNo = index;
    // The atlas copies a face it does not own, once per face and size, and
    // keeps the copy for as long as it lives: megabytes of font files held
    // twice. Said to be its own, it reads the face in place; it is told the
    // truth once added, so that it never frees constant data of the program
    // or the bytes kept with the fallbacks, which outlive it.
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

ImFont* bake(ImFontAtlas& atlas, const State& s, Family family, int px) {
    const float size = static_cast<float>(px);
    switch (family) {
    case Family::Proportional:
    case Family::Monospace:
        add_face(atlas, assets::jbmono_regular(), size, false, kTextRanges);
        add_face(atlas, assets::fallback_sans(), size, true, kTextRanges);
        add_face(atlas, assets::fallback_serif(), size, true, kTextRanges);
        for (const Fallback& f : s.fallbacks)
            add_face(atlas, std::as_bytes(std::span(f.bytes)), size, true, f.ranges.data(), f.file.index);
        break;
    case Family::Medium: add_face(atlas, assets::jbmono_medium(), size, false, kTextRanges); break;
    case Family::Bold: add_face(atlas, assets::jbmono_bold(), size, false, kTextRanges); break;
    case Family::Italic: add_face(atlas, assets::jbmono_italic(), size, false, kTextRanges); break;
    case Family::BoldItalic: add_face(atlas, assets::jbmono_bold_italic(), size, false, kTextRanges); break;
    }
    return atlas.Fonts.back();
}

// Everything a bake depends on: when any of it differs, the saved atlas is not this one.
std::string atlas_key(const State& s) {
    std::string key = fmt::format("tallowin {}; freetype light hinting, 1x1 oversampling, snapped, unrounded height; faces", kVersion);
    for (const auto& face : {assets::jbmono_regular(), assets::fallback_sans(), assets::fallback_serif(),
                             assets::jbmono_medium(), assets::jbmono_bold(), assets::jbmono_italic(),
                             assets::jbmono_bold_italic()})
        key += fmt::format(" {}", face.size());
    key += "; ranges";
    for (const ImWchar* r = kTextRanges; *r; ++r) key += fmt::format(" {:x}", static_cast<unsigned>(*r));
    key += "; sizes";
    for (const auto& [k, baked] : s.baked) key += fmt::format(" {}:{}", static_cast<int>(k.first), k.second);
    for (const Fallback& f : s.fallbacks) {
        key += fmt::format("; fallback {} #{} {:016x}", f.file.path.string(), f.file.index, f.digest);
        for (const ImWchar* r = f.ranges.data(); *r; ++r) key += fmt::format(" {:x}", static_cast<unsigned>(*r));
    }
    for (const ColorGlyph& g : s.color_glyphs) {
        const ColorFont& f = s.color_fonts[g.font];
        key += fmt::format("; colour {} #{} {:016x} {:x}", f.file.path.string(), f.file.index, f.digest,
                           static_cast<std::uint32_t>(g.ch));
    }
    return key;
}

std::filesystem::path cache_file(const std::filesystem::path& folder, const std::string& key) {
    return folder / "fonts" /
           fmt::format("atlas-{:016x}.bin", atlas_cache::digest(std::as_bytes(std::span(key.data(), key.size()))));
}

// Keeps the newest few saved atlases; a bake for each set of sizes ever used would pile up.
void prune_cache(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".bin") files.emplace_back(entry.last_write_time(ec), entry.path());
    if (files.size() <= kMaxCachedAtlases) return;
    std::sort(files.begin(), files.end(), std::greater<>());
    for (std::size_t i = kMaxCachedAtlases; i < files.size(); ++i) fs::remove(files[i].second, ec);
}

// Fills the added fonts from the saved atlas when it was made from the same
// inputs; false when there is none or it cannot be trusted.
bool load_cached(const State& s, ImFontAtlas& atlas, const std::string& key) {
    if (!s.cache_folder) return false;
    const std::filesystem::path file = cache_file(*s.cache_folder, key);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;
    if (auto loaded = atlas_cache::load(file, key, atlas); !loaded) {
        base::log::info("tallowin::app", "fonts :: {} Baking the fonts again.", loaded.error().message);
        return false;
    }
    return true;
}

void save_cached(const State& s, const ImFontAtlas& atlas, const std::string& key) {
    if (!s.cache_folder) return;
    const std::filesystem::path file = cache_file(*s.cache_folder, key);
    if (auto saved = atlas_cache::save(file, key, atlas); !saved) {
        base::log::info("tallowin::app", "fonts :: could not keep the baked fonts in {}: {}", file.string(),
                        saved.error().message);
        return;
    }
    prune_cache(file.parent_path());
}

// A colour glyph's place in the atlas, before it is built.
struct ColorRect {
    int rect = 0;
    const ColorGlyph* glyph = nullptr;
    ImFont* font = nullptr;
};

// A colour glyph is one em high (the text size); it is centred on the line once the atlas is built.
std::vector<ColorRect> add_color_rects(ImFontAtlas& atlas, const State& s) {
    std::vector<ColorRect> out;
    for (const auto& [key, baked] : s.baked) {
        if (key.first != Family::Monospace) continue;
        for (const ColorGlyph& g : s.color_glyphs) {
            const int h = key.second;
            const int w = std::max(1, static_cast<int>(std::lround(static_cast<double>(g.strike.width) * h / g.strike.height)));
            out.push_back({atlas.AddCustomRectFontGlyph(baked.font, static_cast<ImWchar>(g.ch), w, h,
                                                        static_cast<float>(w), {0, 0}),
                           &g, baked.font});
        }
    }
    return out;
}

// Paints the colour glyphs into the built atlas, marks them coloured and
// centres them on the line. The atlas keeps colour pixels only from then on,
// so that a saved copy keeps the colours.
void paint_color_rects(ImFontAtlas& atlas, const std::vector<ColorRect>& rects) {
    if (rects.empty()) return;
    unsigned char* data = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&data, &width, &height);
    auto* pixels = reinterpret_cast<std::uint32_t*>(data);
    for (const ColorRect& c : rects) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(c.rect);
        const color_glyphs::Bitmap bitmap = color_glyphs::scale_to_height(c.glyph->strike, r->Height);
        const int w = std::min<int>(bitmap.width, r->Width);
        for (int y = 0; y < bitmap.height && r->Y + y < height; ++y)
            std::copy_n(bitmap.pixels.data() + static_cast<std::ptrdiff_t>(y) * bitmap.width, w,
                        pixels + static_cast<std::ptrdiff_t>(r->Y + y) * width + r->X);
        for (ImFontGlyph& g : c.font->Glyphs)
            if (g.Codepoint == static_cast<unsigned>(c.glyph->ch)) {
                const float top = std::round((c.font->Ascent - c.font->Descent - r->Height) / 2);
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
        if (g.Codepoint != font.FallbackChar) top = std::max(top, static_cast<int>(g.Codepoint));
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

// The faces the last start's first frames asked for, kept beside the atlases
// so that the next start bakes (or loads) all of them before its first frame.
std::filesystem::path start_faces_file(const std::filesystem::path& folder) { return folder / "fonts" / "start-faces"; }

// The faces asked for since the start (a face the last start kept that nothing
// drew this time drops out), and the body text.
std::string start_faces_text(const State& s) {
    std::string text;
    for (const auto& [key, baked] : s.baked)
        if (baked.last_use > 0 || key == std::pair{bake_family(Family::Proportional), 12})
            text += fmt::format("{} {}\n", static_cast<int>(key.first), key.second);
    return text;
}

// The list as the last start wrote it; none when it is missing or not one
// this program wrote (a damaged file must not make a start bake dozens of faces).
struct StartFaces {
    std::string text;
    std::vector<std::pair<Family, int>> faces;
};

std::optional<StartFaces> read_start_faces(const std::filesystem::path& folder) {
    const std::filesystem::path file = start_faces_file(folder);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    auto text = base::read_file(file);
    if (!text) return std::nullopt;
    std::vector<std::pair<Family, int>> faces;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        int family = -1, px = 0;
        std::string rest;
        const bool face = (words >> family >> px) && !(words >> rest) && family >= 0 &&
                          family <= static_cast<int>(Family::BoldItalic) && px >= static_cast<int>(kMinSize) &&
                          px <= static_cast<int>(kMaxSize) && faces.size() < kMaxBakedSizes;
        if (!face) {
            base::log::info("tallowin::app", "fonts :: {} is not a list of faces; the usual first faces are baked instead.",
                            file.string());
            return std::nullopt;
        }
        faces.emplace_back(static_cast<Family>(family), px);
    }
    return StartFaces{std::move(*text), std::move(faces)};
}

void rebuild(State& s) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // Rounded up to a power of two, the texture's height was mostly empty rows kept at idle.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    // The first font added is ImGui's default: proportional at the body size.
    for (auto& [key, baked] : s.baked) baked.font = bake(atlas, s, key.first, key.second);
    const std::vector<ColorRect> color_rects = add_color_rects(atlas, s);
    const std::string key = atlas_key(s);
    const bool cached = load_cached(s, atlas, key);
    if (!cached) {
        atlas.Build();
        paint_color_rects(atlas, color_rects);
        save_cached(s, atlas, key);
    }
    for (ImFont* font : atlas.Fonts) trim_lookup(*font);
    auto body = s.baked.find({bake_family(Family::Proportional), 12});
    ImGui::GetIO().FontDefault = body != s.baked.end() ? body->second.font : nullptr;
    s.atlas = &atlas;
    s.dirty = false;
    ++s.generation;
    startup_trace::phase(fmt::format("font atlas {} ({} faces, {}×{} px)", cached ? "loaded" : "baked",
                                     s.baked.size(), atlas.TexWidth, atlas.TexHeight));
}

// Takes `ch` from an installed colour font when one draws it; false leaves it
// to the outline fonts (no colour font, or its glyph cannot be read).
bool want_in_color(State& s, char32_t ch) {
    if (s.color_glyphs.size() >= kMaxColorGlyphs) return false;
    const auto file = platform::color_font_file_for(ch);
    if (!file) return false;
    auto it = std::find_if(s.color_fonts.begin(), s.color_fonts.end(), [&](const ColorFont& f) { return f.file == *file; });
    if (it == s.color_fonts.end()) {
        auto bytes = base::read_file(file->path);
        if (!bytes) {
            base::log::warn("tallowin::app", "could not read the colour font {}: {}", file->path.string(),
                            bytes.error().message);
            return false;
        }
        base::log::info("tallowin::app", "colour font {} for emoji", file->path.string());
        const std::uint64_t digest = atlas_cache::digest(std::as_bytes(std::span(bytes->data(), bytes->size())));
        s.color_fonts.push_back({*file, std::move(*bytes), digest});
        it = std::prev(s.color_fonts.end());
    }
    auto strike = color_glyphs::strike(std::as_bytes(std::span(it->bytes)), it->file.index, ch);
    if (!strike) {
        base::log::debug("tallowin::app", "fonts :: {} An outline font draws it instead.", strike.error().message);
        return false;
    }
    s.color_glyphs.push_back({ch, static_cast<std::size_t>(it - s.color_fonts.begin()), std::move(*strike)});
    s.dirty = true;
    return true;
}

} // namespace

void install() {
    State& s = state();
    std::call_once(s.once, [&] {
        ++s.install_count;
        // The body text, and the faces the last start's first frames drew:
        // any other size is baked once a frame asks for it, before the next
        // frame, so no face is made that nothing draws.
        s.baked[{bake_family(Family::Proportional), 12}] = {};
        if (s.cache_folder) {
            if (auto kept = read_start_faces(*s.cache_folder)) {
                for (const auto& face : kept->faces) s.baked.try_emplace({bake_family(face.first), face.second});
                s.start_faces = std::move(kept->text);
            } else {
                for (int px : kFirstStartFaces) s.baked.try_emplace({Family::Monospace, px});
            }
        }
        s.dirty = true;
    });
    // A new GUI context (a second window, a test) has an atlas of its own.
    if (s.dirty || !baked_here(s)) rebuild(s);
}

bool installed() { return state().install_count > 0; }
int install_count() { return state().install_count; }

ImFont* get(Family family, float size) {
    State& s = state();
    family = bake_family(family);
    const int px = size_key(size);

    ++s.clock;
    if (s.atlas != ImGui::GetIO().Fonts) {
        // Baked for another context's atlas: rebuild before the next frame.
        s.dirty = true;
        if (!s.baked.contains({family, px})) s.baked[{family, px}] = {nullptr, s.clock};
        return ImGui::GetFont();
    }
    auto it = s.baked.find({family, px});
    if (it != s.baked.end() && it->second.font) {
        it->second.last_use = s.clock;
        return it->second.font;
    }
    if (it == s.baked.end()) {
        s.baked[{family, px}] = {nullptr, s.clock};
        s.dirty = true;
    }
    // Until the next rebuild: the nearest baked size of the same family.
    ImFont* best = nullptr;
    int best_distance = 1 << 30;
    for (auto& [key, baked] : s.baked) {
        if (key.first != family || !baked.font) continue;
        const int d = std::abs(key.second - px);
        if (d < best_distance) { best_distance = d; best = baked.font; }
    }
    return best ? best : ImGui::GetFont();
}

const ImFontGlyph* own_glyph(const ImFont& font, char32_t ch) {
    if (ch > IM_UNICODE_CODEPOINT_MAX) return nullptr;
    const auto c = static_cast<ImWchar>(ch);
    return c == font.FallbackChar ? font.FallbackGlyph : font.FindGlyphNoFallback(c);
}

bool rebuild_if_needed() {
    State& s = state();
    if (!s.dirty && baked_here(s)) return false;
    while (s.baked.size() > kMaxBakedSizes) {
        auto oldest = std::min_element(s.baked.begin(), s.baked.end(), [](auto& a, auto& b) {
            return a.second.last_use < b.second.last_use;
        });
        s.baked.erase(oldest);
    }
    rebuild(s);
    return true;
}

std::uint64_t generation() { return state().generation; }

void want(char32_t ch) {
    State& s = state();
    if (ch > IM_UNICODE_CODEPOINT_MAX || s.looked_up.size() >= kMaxFallbackChars) return;
    if (!s.looked_up.insert(ch).second) return;
    if (want_in_color(s, ch)) return;
    const auto file = platform::font_file_for(ch);
    if (!file) {
        base::log::debug("tallowin::app", "no installed font draws U+{:04X}", static_cast<std::uint32_t>(ch));
        return;
    }
    auto it = std::find_if(s.fallbacks.begin(), s.fallbacks.end(), [&](const Fallback& f) { return f.file == *file; });
    if (it == s.fallbacks.end()) {
        auto bytes = base::read_file(file->path);
        if (!bytes) {
            base::log::warn("tallowin::app", "could not read the fallback font {}: {}", file->path.string(),
                            bytes.error().message);
            return;
        }
        base::log::info("tallowin::app", "fallback font {} for characters the built-in faces lack",
                        file->path.string());
        const std::uint64_t digest = atlas_cache::digest(std::as_bytes(std::span(bytes->data(), bytes->size())));
        s.fallbacks.push_back({*file, std::move(*bytes), digest, {0}});
        it = std::prev(s.fallbacks.end());
    }
    const auto c = static_cast<ImWchar>(ch);
    it->ranges.insert(std::prev(it->ranges.end()), {c, c});
    s.dirty = true;
}

namespace {

void save_start_faces(State& s) {
    if (!s.cache_folder) return;
    const std::string text = start_faces_text(s);
    if (text == s.start_faces) return;
    const std::filesystem::path file = start_faces_file(*s.cache_folder);
    if (auto folder = base::create_private_folders(file.parent_path()); !folder) return;
    if (auto saved = base::write_file_atomic(file, text); !saved)
        base::log::info("tallowin::app", "fonts :: could not keep the first frame's faces in {}: {}", file.string(),
                        saved.error().message);
    s.start_faces = text;
}

} // namespace

void keep_start_faces() {
    State& s = state();
    if (s.start_faces_kept) return;
    // Faces first asked for a moment later (once the shell has answered) are
    // the start's too.
    s.start_faces_kept = startup_trace::since_launch_ms() > kStartFacesMs;
    // Kept before the trace says so: whoever reads the trace may read the list.
    save_start_faces(s);
    if (!std::exchange(s.start_faces_traced, true))
        startup_trace::phase(fmt::format("first frames drawn with every face baked ({} faces)", s.baked.size()));
}

void set_cache_folder(std::optional<std::filesystem::path> folder) { state().cache_folder = std::move(folder); }

float baked_size(const ImFont* font) { return font ? font->FontSize : 0.0f; }

} // namespace tallowin::app::fonts
