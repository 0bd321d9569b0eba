#pragma once
// The font atlas. Dear ImGui 1.86 bakes each font at one pixel size into one
// static atlas, so every (family, size) a view asks for is baked here; a size
// asked for the first time is drawn scaled from the nearest baked one for a
// frame, and the atlas is rebuilt before the next frame.

#include "ui/atlas_edits.hpp"
#include "ui/color_sheet.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

struct ImFont;
struct ImFontGlyph;

namespace tallowin::app::fonts {

enum class Family : std::uint8_t {
    Proportional,  // JetBrains Mono Regular, then the fallback face
    Monospace,     // the same faces
    Medium,        // "jbmono-medium": that face alone
    Bold,          // "jbmono-bold"
    Italic,        // "jbmono-italic"
    BoldItalic,    // the terminal's bold italic cells
};

// Registers the faces (once per process) and bakes the first sizes. Needs a
// current ImGui context. While the start's bake runs (bake_in_background)
// it leaves it running: get() and rebuild_if_needed() take it.
void install();

// Starts the start's bake (or the load of its saved copy) on a worker thread,
// so that the window opens meanwhile; the first get() or rebuild_if_needed()
// with an ImGui context installs it there, waiting for it if need be. Needs
// no ImGui context; after set_cache_folder().
void bake_in_background();

// Where baked atlases are kept between runs (a warm start loads its atlas
// instead of rasterising it); none keeps nothing. Set before install().
void set_cache_folder(std::optional<std::filesystem::path> folder);

// Keeps the faces asked for so far as the ones the next start bakes (or loads
// from the cache folder) before its first frame. The window calls it after
// each frame that asked for no new face; calls past the first seconds after
// launch do nothing.
void keep_start_faces();

// Whether install() has run in this process.
[[nodiscard]] bool installed();

// How many times the faces were registered in this process (1 after install).
[[nodiscard]] int install_count();

// A font of the family for text of `size` pixels. Draw with that size (for
// example ImDrawList::AddText(font, size, ...)): the font may be a
// neighbouring size until the atlas has been rebuilt.
[[nodiscard]] ImFont* get(Family family, float size);

// Marks the faces baked at `size` pixels as drawn in this frame, for a view
// that replays what it drew earlier without asking get() again (a terminal's
// kept rows): a size on screen is never let go, only to be baked again when
// the view next asks for it.
void still_shown(float size);

// The font's own glyph for `ch`, or none (where ImFont::FindGlyph would give
// the fallback glyph). Use this, not ImFont::FindGlyphNoFallback: a font's
// lookup tables end below its fallback character.
[[nodiscard]] const ImFontGlyph* own_glyph(const ImFont& font, char32_t ch);

// Rebuilds the atlas when a new size was asked for, and adds in place the
// characters asked for (want) since the last call. Called by the window host
// between frames; true when the atlas changed (the GPU texture must be
// brought up to it). Once added characters have settled, the first frame
// after a quiet stretch has a worker save the atlas with them to the cache
// folder: never during the output that brought them.
bool rebuild_if_needed();

// True when no face or character is being looked up, read or rasterised
// and nothing added in place waits to be saved.
[[nodiscard]] bool at_rest();

// Tells the atlas a frame begins, at `now_ms` on the launch clock. Once a
// minute at most it lets go of the sizes no view asked for in the last minute
// nor in the last frame, and the next rebuild_if_needed() bakes the atlas
// without them. Returns how long until a size could go next, or until the
// quiet frame that saves characters added in place (the window draws a frame
// then); none while every size is in use and nothing waits to be saved.
std::optional<std::chrono::milliseconds> drop_unused_sizes(double now_ms);
// The same figure as the last drop_unused_sizes() gave, as things are now:
// a save that rebuild_if_needed() has since started is no longer waited for.
[[nodiscard]] std::optional<std::chrono::milliseconds> next_due();

// The glyphs added in place since the last call, as the texture must take
// them; none when there were none or the atlas was rebuilt since (its pixels
// are then all new). AtlasTexture::upload asks.
[[nodiscard]] std::optional<AtlasEdits> take_texture_edits();

// The colour glyphs' sheet of the current atlas: their texture coordinates are its.
[[nodiscard]] const color_sheet::Sheet& color_sheet();

// Whether the current atlas was loaded from the cache folder rather than baked.
[[nodiscard]] bool loaded_from_cache();

// Waits for the saves to the cache folder that workers are making.
void finish_saving();

// Asks for a character the built-in faces lack: an installed colour font that
// has it (emoji) gives it in colour, else the installed font that has it is
// merged into the text faces. The next rebuild_if_needed() starts
// rasterising its glyphs on a worker, and a later one, once they are done,
// adds them to the atlas in place: no frame waits for them. Fonts are found
// through fontconfig; each character is looked up once.
void want(char32_t ch);

// Whether the built-in faces are baked with `ch`: anything else comes from
// an installed font when asked for.
[[nodiscard]] bool built_in(char32_t ch);

// The same for a character of a terminal's cells drawn at `size` pixels: it is
// added to the faces cells are drawn at, not to every face of the interface.
// A colour key (ui/emoji_presentation.hpp) asks for the colour font's form
// alone, kept under the key. Once many characters were looked up, those no
// row drew in this frame or the last make room for a new one at once.
void want_in_cells(char32_t ch, float size);

// The characters beyond the built-in faces that a terminal's row drew in this
// frame; told for every row drawn, with none or some. A character only cells
// asked for that no row has drawn since the frame before last, nor for some
// seconds, leaves the atlas at a bake of it on a worker: what a burst of new
// text took is given back once it is off screen and out of recent history.
// Drawn again, it is looked up again. next_due() names the frame that lets
// such characters go, so ask it again once a frame is drawn.
void drawn(std::span<const char32_t> chars);

// Waits until the glyphs asked for so far are rasterised, ready for rebuild_if_needed().
void wait_for_new_glyphs();

// Called on a worker when rasterised glyphs are ready for rebuild_if_needed(),
// and when the workers have all ended.
void on_new_glyphs(std::function<void()> wake);

// True once after the workers that look fonts up, bake and save the atlas
// have all ended with nothing left to do: what they held is free then, for the
// window to give back to the system. Not while glyphs are on their way, so a
// burst of new characters is not slowed by it.
[[nodiscard]] bool workers_ended();

// What the colour glyphs (emoji) hold: their pixels kept to bake them again
// (each at the sizes it is drawn at, or its strike until those are made), and
// their sheet (as much again in its texture).
struct ColorGlyphsHeld {
    std::size_t glyphs = 0;
    std::size_t kept_bytes = 0;
    std::size_t sheet_bytes = 0;
};
[[nodiscard]] ColorGlyphsHeld color_glyphs_held();

// The sizes (width, height in pixels) a colour glyph's pixels are kept at;
// none when `ch` is not drawn in colour.
[[nodiscard]] std::vector<std::pair<int, int>> color_glyph_kept(char32_t ch);

// Counts atlas rebuilds: a font's metrics measured under another generation
// may belong to a stand-in size and must be measured again.
[[nodiscard]] std::uint64_t generation();

// The family a font was baked for, and its size in pixels (tests, metrics).
[[nodiscard]] float baked_size(const ImFont* font);

} // namespace tallowin::app::fonts
