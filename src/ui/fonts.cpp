#include "ui/fonts.hpp"

#include "ui/assets.hpp"
#include "ui/atlas_additions.hpp"
#include "ui/atlas_cache.hpp"
#include "ui/color_glyphs.hpp"
#include "ui/color_sheet.hpp"
#include "ui/emoji_presentation.hpp"
#include "ui/font_faces.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/font_files.hpp"
#include "platform/mapped_file.hpp"
#include "startup_trace.hpp"
#include "version.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <memory>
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

using namespace font_faces;

// Each baked size costs atlas space; older sizes give way beyond this many.
constexpr std::size_t kMaxBakedSizes = 24;
// A size no view drew with for this long leaves the atlas at its next bake,
// which comes once such a size is found (a minute apart at most).
constexpr double kUnusedSizeMs = 60'000;
constexpr float kMinSize = 4.0f;
constexpr float kMaxSize = 160.0f;


// Characters beyond the built-in faces are looked up once each. Past this
// many, those no row shows make room at once; while every one is shown the
// table grows, to this many at most, so that a stream of odd characters
// cannot grow the atlas without end.
constexpr std::size_t kMaxFallbackChars = 4096;
constexpr std::size_t kMostFallbackChars = 4 * kMaxFallbackChars;

// A character first seen in a terminal's output that no row has drawn for
// this long (scrolled off, out of recent history) leaves the atlas: a burst
// of new text costs its glyphs while it is read, not for the rest of the run.
constexpr double kUnseenCharMs = 15'000;

// An installed font file that draws characters the built-in faces lack, and
// which of them it is baked for.
struct Fallback {
    platform::FontFile file;
    // Mapped, and shared with bakes on worker threads, which read it in place.
    std::shared_ptr<const platform::MappedFile> mapped;
    std::uint64_t digest = 0;
    std::vector<ImWchar> ranges;       // pairs, then the closing 0: in every text face
    std::vector<ImWchar> cell_ranges;  // at the cells' sizes only

    PlannedFallback planned() const { return {mapped, file.index, ranges, cell_ranges}; }
};

// An installed colour font (emoji), whose characters are kept at each size
// they are drawn at (ColorGlyph).
struct ColorFont {
    platform::FontFile file;
    std::shared_ptr<const platform::MappedFile> mapped;
    std::uint64_t digest = 0;
};

// A key for what is baked from a mapped font file: the file as the system
// knows it, so that a replaced font is baked anew and none of its pages is read.
std::uint64_t digest_of(const platform::MappedFile& file) {
    const platform::MappedFile::Identity& id = file.identity();
    const std::uint64_t fields[] = {id.device, id.inode, id.size, static_cast<std::uint64_t>(id.modified_ns)};
    return atlas_cache::digest(std::as_bytes(std::span(fields)));
}
// The pixel sizes of the monospace faces among `faces`: the ones colour glyphs are drawn at.
std::vector<int> monospace_sizes(std::span<const Face> faces) {
    std::vector<int> out;
    for (const auto& [family, px] : faces)
        if (family == Family::Monospace) out.push_back(px);
    return out;
}

// With no list kept by an earlier start, the faces the window's first frame
// draws at the default text size (the chrome's labels and glyphs, and the
// terminal's text), so that a first start bakes once. A face that misses is
// added to the atlas when first drawn, as any new size is.
constexpr int kFirstStartFaces[] = {10, 11, 13, 14, 16};

// How long after launch the faces asked for count as the start's.
constexpr double kStartFacesMs = 2000;

// Saved bakes kept in the cache folder; older ones give way.
constexpr std::size_t kMaxCachedAtlases = 8;

// Glyphs added in place are saved (by a bake of the whole atlas on a worker)
// once no new one has come for this long: a flood of new characters saves once.
constexpr double kSettleMs = 1000;
// ... and only in a frame that follows the last one by this long: frames
// closer together are output or typing, which the save's bake would slow.
// Shorter than the meters' second between samples, so a window that shows
// them still counts as idle.
constexpr double kQuietGapMs = 750;


// Work on worker threads: bakes and saves. Each is joined before the process
// ends, so a save is never cut short by the exit.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { wait(); }

    // Runs `work` on a thread of its own; where threads cannot be had, here.
    void start(std::string name, std::function<void()> work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto body = [this, work = std::move(work), done](std::stop_token) mutable {
            // Its captures go with it: what the work held is free before the last one says so.
            std::exchange(work, nullptr)();
            if (active_.fetch_sub(1) == 1) all_ended();
            // Last: a thread that is done may be joined under the lock.
            done->store(true);
        };
        active_.fetch_add(1);
        {
            std::lock_guard lock(mutex_);
            std::erase_if(running_, [](const Running& r) { return r.done->load(); });
            try {
                running_.push_back({base::spawn_named(std::move(name), body), done});
                return;
            } catch (const std::system_error&) {
            }
        }
        body({});
    }
    void wait() {
        std::list<Running> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(running_);
        }
        for (Running& r : all)
            if (r.thread.joinable()) r.thread.join();
    }
    // Called on the worker that ends last of those running, once its work let go of what it held.
    void on_all_ended(std::function<void()> wake) {
        std::lock_guard lock(wake_mutex_);
        wake_ = std::move(wake);
    }
    // True once after the workers running have all ended.
    [[nodiscard]] bool take_all_ended() { return all_ended_.exchange(false); }

private:
    void all_ended() {
        std::function<void()> wake;
        {
            std::lock_guard lock(wake_mutex_);
            all_ended_.store(true);
            wake = wake_;
        }
        if (wake) wake();
    }

    struct Running {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Running> running_;
    std::atomic<int> active_{0};
    // Apart from `mutex_`, which is held while a thread that is done is joined.
    std::mutex wake_mutex_;
    std::function<void()> wake_;
    std::atomic<bool> all_ended_{false};
};


// The characters' glyphs in every baked text face, rasterised alone: the
// fallback faces that draw them merged into JetBrains Mono, as a whole bake
// merges them, so that each glyph sits as it would there.
struct Addition {
    ImFont* font = nullptr;
    ImFontGlyph glyph{};
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // one byte a pixel, four when `colour`
    bool colour = false;
    int index = -1;  // the font's own glyph it places, or -1 to add it
    // Made on a worker: which of the side bake's faces it is for (`font` is
    // set on the window thread), and whether its top is still to be set there.
    std::size_t target = 0;
    bool colour_top_pending = false;
    // A colour glyph's pixels at this size, for the glyph to keep.
    std::shared_ptr<const color_glyphs::Bitmap> kept;
};

// A fallback font file as mapped on a worker.
struct LoadedFont {
    std::shared_ptr<const platform::MappedFile> mapped;
    std::uint64_t digest = 0;
};

struct Made;

struct Baked {
    ImFont* font = nullptr;
    std::uint64_t last_use = 0;
    double last_use_ms = 0; // on the launch clock, as the frame that asked saw it
    std::uint64_t last_use_frame = 0;
};

struct State {
    std::once_flag once;
    int install_count = 0;
    std::map<std::pair<Family, int>, Baked> baked;
    bool dirty = false;
    std::uint64_t clock = 0;
    // The launch clock as drop_unused_sizes last saw it, and when it last dropped.
    double now_ms = 0;
    double frame_gap_ms = 0;  // between the last two frames' starts
    double swept_ms = 0;
    bool lost_sizes = false; // sizes were dropped: the next rebuild bakes the rest
    std::uint64_t frame = 0;    // frames begun, as drop_unused_sizes counts them
    std::uint64_t generation = 0;
    std::vector<Fallback> fallbacks;
    std::vector<ColorFont> color_fonts;
    std::vector<ColorGlyph> color_glyphs;
    // Every character looked up beyond the built-in faces: wanted by the
    // interface (in every text face) or by a terminal's cells alone, and when
    // a row last drew it.
    struct Wanted {
        bool everywhere = false;
        double drawn_ms = 0;
        std::uint64_t drawn_frame = 0;
    };
    std::map<char32_t, Wanted> looked_up;
    // Characters that made room in a full table: no longer looked up, but
    // still in the lists the atlas is baked from until the next bake without
    // them. One drawn meanwhile is looked up again at once.
    std::set<char32_t> leaving;
    // The frame that last made room: one scan a frame finds all there is, since
    // a character becomes free to leave only when the frame count moves on.
    std::optional<std::uint64_t> room_made_frame;
    // The last frame that drew a terminal's rows: what it did not draw is off screen.
    std::uint64_t last_drawing_frame = 0;
    CellSizes cell_sizes;
    // A bake of the atlas without the characters that left it, on a worker:
    // taken when done if nothing was added meanwhile.
    struct Slimming {
        std::future<std::shared_ptr<Made>> made;
        std::uint64_t generation = 0;
    };
    std::optional<Slimming> slimming;
    // Characters wanted since the atlas was built, added to it in place before
    // the next frame: from the outline fallbacks, and indices of colour glyphs.
    std::vector<char32_t> added_outline;
    std::vector<std::size_t> added_color;
    // Where glyphs added in place go, the texture's share of the additions
    // since it was last brought up to date, and the colour glyphs' own sheet.
    atlas_additions::Shelves shelves;
    std::optional<AtlasEdits> edits;
    color_sheet::Sheet sheet;
    // When the last glyph was added in place, while the atlas with it is unsaved.
    std::optional<double> unsaved_since_ms;
    bool loaded = false;
    // The atlas the cached fonts live in. Another context (a second window, a
    // test) bakes into its own atlas; once that one is gone the cached
    // pointers dangle, so a different atlas means bake again.
    const ImFontAtlas* atlas = nullptr;
    // The context whose end forgets `atlas`: a later context's atlas may be
    // made at the same address, and its fonts are not these.
    ImGuiContext* hooked_context = nullptr;
    std::optional<std::filesystem::path> cache_folder;
    // The faces list as the cache folder holds it, and whether this start kept its own.
    std::string start_faces;
    bool start_faces_kept = false;
    bool start_faces_traced = false;
    // The start's bake, made on a worker while the window opens.
    struct Pending;
    std::unique_ptr<Pending> pending;
    // One save at a time writes the cache folder.
    std::shared_ptr<std::mutex> save_mutex = std::make_shared<std::mutex>();
    // The atlas of a context that shares another's (never this program's own).
    AtlasPtr own_atlas;
    // The fallback faces and ranges the current atlas was baked from: it reads
    // them again if ImGui builds it anew (a test, a texture made without pixels).
    std::vector<PlannedFallback> atlas_fallbacks;
    // Characters first seen in output being rasterised on a worker, for the
    // monospace faces `targets` as baked `builds` whole bakes ago.
    struct SideBake {
        std::vector<ImFont*> targets;
        std::uint64_t builds = 0;
        std::vector<char32_t> outline;
        std::vector<std::size_t> color;
        std::future<std::vector<Addition>> additions;
    };
    std::optional<SideBake> side;
    // Fallback font files being read, and the characters waiting for each.
    struct Loading {
        platform::FontFile file;
        std::future<std::expected<LoadedFont, std::string>> font;
        std::vector<char32_t> chars;
    };
    std::list<Loading> loading;
    // Characters whose fonts are looked for on a worker (fontconfig takes
    // milliseconds a character), and the answers of the one lookup under way.
    struct Match {
        char32_t ch;
        std::optional<platform::FontFile> color, outline;
    };
    std::vector<char32_t> to_match;
    std::optional<std::future<std::vector<Match>>> matching;
    std::uint64_t builds = 0;
    // The colour glyphs and the bytes they held when last told.
    std::pair<std::size_t, std::size_t> told_color_glyphs;
    // Asks the window for a frame once a side bake is done; called on the worker.
    std::function<void()> wake;
    // Last, so that it is joined before anything a bake reads goes.
    Workers workers;
};

// Defined after State::Pending, which its destructor needs whole.
State& state();

// Whether a character looked up is drawn in every text face, or at the cells' sizes alone.
bool everywhere(const State& s, char32_t ch) {
    const auto it = s.looked_up.find(ch);
    return it == s.looked_up.end() || it->second.everywhere;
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
    key += "; cells at";
    for (const int px : s.cell_sizes) key += fmt::format(" {}", px);
    for (const Fallback& f : s.fallbacks) {
        key += fmt::format("; fallback {} #{} {:016x}", f.file.path.string(), f.file.index, f.digest);
        for (const ImWchar* r = f.ranges.data(); *r; ++r) key += fmt::format(" {:x}", static_cast<unsigned>(*r));
        key += " cells";
        for (const ImWchar* r = f.cell_ranges.data(); *r; ++r) key += fmt::format(" {:x}", static_cast<unsigned>(*r));
    }
    for (const ColorGlyph& g : s.color_glyphs) {
        const ColorFont& f = s.color_fonts[g.font];
        key += fmt::format("; colour {} #{} {:016x} {:x}{}", f.file.path.string(), f.file.index, f.digest,
                           static_cast<std::uint32_t>(g.ch), g.everywhere ? "" : " cells");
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
bool load_cached(const std::optional<std::filesystem::path>& folder, ImFontAtlas& atlas, const std::string& key) {
    if (!folder) return false;
    const std::filesystem::path file = cache_file(*folder, key);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;
    if (auto loaded = atlas_cache::load(file, key, atlas); !loaded) {
        base::log::info("tallowin::app", "fonts :: {} Baking the fonts again.", loaded.error().message);
        return false;
    }
    return true;
}

void save_cached(const std::filesystem::path& folder, const std::string& key, const atlas_cache::Snapshot& snapshot,
                 std::mutex& one_at_a_time) {
    std::lock_guard lock(one_at_a_time);
    const std::filesystem::path file = cache_file(folder, key);
    if (auto saved = atlas_cache::save(file, snapshot); !saved) {
        base::log::info("tallowin::app", "fonts :: could not keep the baked fonts in {}: {}", file.string(),
                        saved.error().message);
        return;
    }
    prune_cache(file.parent_path());
}


// Everything a bake reads, owned by it: the bake runs on a worker thread while
// the window thread goes on, and may add characters and faces meanwhile.
struct Plan {
    AtlasPtr atlas;
    std::string key;
    std::optional<std::filesystem::path> cache_folder;
    std::vector<PlannedFallback> fallbacks;
    CellSizes cell_sizes;
    std::vector<ColorGlyph> color_glyphs;
    std::vector<ColorRect> color_rects;
    std::vector<Face> faces;  // in the atlas's order
    // How many of the characters wanted so far the bake holds.
    std::size_t outline_count = 0, color_count = 0;
};

// The atlas's fonts added for every baked face, not yet built. Cheap: faces
// are read in place and nothing is rasterised until the bake runs.
Plan make_plan(const State& s) {
    Plan plan;
    plan.atlas = new_atlas();
    for (const Fallback& f : s.fallbacks) plan.fallbacks.push_back(f.planned());
    plan.cell_sizes = s.cell_sizes;
    plan.color_glyphs = s.color_glyphs;
    // The first font added is ImGui's default: proportional at the body size.
    std::vector<ImFont*> fonts;
    for (const auto& [key, baked] : s.baked) {
        plan.faces.push_back(key);
        fonts.push_back(bake(*plan.atlas, plan.fallbacks, plan.cell_sizes, key.first, key.second));
    }
    for (std::size_t i = 0; i < plan.faces.size(); ++i)
        if (plan.faces[i].first == Family::Monospace)
            add_color_rects(*plan.atlas, *fonts[i], plan.faces[i].second, plan.cell_sizes, plan.color_glyphs,
                            plan.color_rects);
    plan.key = atlas_key(s);
    plan.cache_folder = s.cache_folder;
    plan.outline_count = s.added_outline.size();
    plan.color_count = s.added_color.size();
    return plan;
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

// What a bake made: its built atlas, and the copy to save when it was baked
// rather than loaded.
struct Made {
    Plan plan;
    bool loaded = false;
    std::optional<atlas_cache::Snapshot> to_save;
};

// What a bake read of the font files, installed and built in, is let go of once
// it is done: the glyphs are in the atlas, and a later bake maps the pages
// again from the page cache.
void drop_resident(std::span<const PlannedFallback> fallbacks) {
    for (const PlannedFallback& f : fallbacks) f.file->drop_resident();
    assets::drop_resident_faces();
}

// Loads the saved atlas for the plan, or bakes it. Reads nothing but the plan,
// so it may run on any thread.
Made run_plan(Plan plan) {
    Made made;
    ImFontAtlas& atlas = *plan.atlas;
    made.loaded = load_cached(plan.cache_folder, atlas, plan.key);
    keep_color_sizes(plan.color_glyphs, monospace_sizes(plan.faces), plan.cell_sizes, false, !made.loaded);
    if (!made.loaded) {
        if (!bake_in_parts(atlas, plan.faces, plan.fallbacks, plan.cell_sizes, plan.color_glyphs)) {
            atlas.Build();
            paint_color_rects(atlas, plan.color_rects, plan.color_glyphs);
        }
        drop_resident(plan.fallbacks);
        if (plan.cache_folder)
            if (auto snapshot = atlas_cache::capture(plan.key, atlas)) made.to_save = std::move(*snapshot);
    }
    for (ImFont* font : atlas.Fonts) trim_lookup(*font);
    made.plan = std::move(plan);
    return made;
}

// Writes a made atlas to the cache folder on a worker thread.
void save_in_background(State& s, const Plan& plan, atlas_cache::Snapshot snapshot) {
    if (!plan.cache_folder) return;
    auto shared = std::make_shared<const atlas_cache::Snapshot>(std::move(snapshot));
    s.workers.start("font-save", [folder = *plan.cache_folder, key = plan.key, shared, one = s.save_mutex] {
        save_cached(folder, key, *shared, *one);
    });
}

// Makes a made atlas the current context's, in place of the one it had.
// When the context that holds the atlas ends, the cached fonts are forgotten.
void forget_atlas_with_context(State& s) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context || context == s.hooked_context) return;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.UserData = &s;
    hook.Callback = [](ImGuiContext* ending, ImGuiContextHook* self) {
        auto* state = static_cast<State*>(self->UserData);
        if (state->hooked_context != ending) return;
        state->hooked_context = nullptr;
        state->atlas = nullptr;
        for (auto& [key, baked] : state->baked) baked.font = nullptr;
    };
    ImGui::AddContextHook(context, &hook);
    s.hooked_context = context;
}

void install_atlas(State& s, Made made, double waited_ms) {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    ImGuiIO& io = context.IO;
    const std::string how = made.loaded ? "loaded" : "baked";
    const Plan& plan = made.plan;
    if (made.to_save) save_in_background(s, plan, std::move(*made.to_save));
    if (context.FontAtlasOwnedByContext) {
        IM_DELETE(io.Fonts);
        io.Fonts = made.plan.atlas.release();
    } else {
        // Shared with other contexts, which keep it: this context's atlas is kept here.
        s.own_atlas = std::move(made.plan.atlas);
        io.Fonts = s.own_atlas.get();
    }
    ImFontAtlas& atlas = *io.Fonts;
    s.atlas_fallbacks = std::move(made.plan.fallbacks);
    // The colour glyphs keep the sizes this atlas draws them at.
    std::map<char32_t, ColorGlyph*> by_char;
    for (ColorGlyph& g : s.color_glyphs) by_char[g.ch] = &g;
    for (ColorGlyph& g : made.plan.color_glyphs)
        if (const auto it = by_char.find(g.ch); it != by_char.end()) {
            it->second->sized = std::move(g.sized);
            it->second->strike = std::move(g.strike);
        }
    for (auto& [key, baked] : s.baked) baked.font = nullptr;
    for (std::size_t i = 0; i < plan.faces.size(); ++i)
        if (auto it = s.baked.find(plan.faces[i]); it != s.baked.end()) it->second.font = atlas.Fonts[static_cast<int>(i)];
    // A face first asked for while a worker baked is baked before the next frame.
    s.dirty = std::any_of(s.baked.begin(), s.baked.end(), [](const auto& b) { return b.second.font == nullptr; });
    auto body = s.baked.find({bake_family(Family::Proportional), 12});
    io.FontDefault = body != s.baked.end() ? body->second.font : nullptr;
    s.atlas = &atlas;
    forget_atlas_with_context(s);
    s.loaded = made.loaded;
    s.sheet.take_from(atlas);
    s.shelves = atlas_additions::Shelves(atlas);
    s.edits.reset();
    ++s.builds;
    // Characters wanted while a worker baked are added in place next.
    s.added_outline.erase(s.added_outline.begin(), s.added_outline.begin() + static_cast<std::ptrdiff_t>(plan.outline_count));
    s.added_color.erase(s.added_color.begin(), s.added_color.begin() + static_cast<std::ptrdiff_t>(plan.color_count));
    if (s.added_outline.empty() && s.added_color.empty()) s.unsaved_since_ms.reset();
    ++s.generation;
    startup_trace::phase(fmt::format("font atlas {} ({} faces, {}×{} px{})", how, s.baked.size(), atlas.TexWidth,
                                     atlas.TexHeight, waited_ms > 0 ? fmt::format("; waited {:.1f} ms", waited_ms) : ""));
}

void rebuild(State& s) { install_atlas(s, run_plan(make_plan(s)), 0); }

// The start's bake: a worker loads or bakes the atlas while the window opens,
// and saves it after handing it over.
struct State::Pending {
    std::future<Made> made;
};

State& state() {
    static State s;
    return s;
}

void start_pending(State& s) {
    auto plan = std::make_shared<Plan>(make_plan(s));
    auto promise = std::make_shared<std::promise<Made>>();
    s.pending = std::make_unique<State::Pending>(State::Pending{promise->get_future()});
    s.workers.start("font-bake", [plan, promise, one = s.save_mutex] {
        Made made = run_plan(std::move(*plan));
        std::optional<atlas_cache::Snapshot> to_save = std::exchange(made.to_save, std::nullopt);
        const std::optional<std::filesystem::path> folder = made.plan.cache_folder;
        const std::string key = made.plan.key;
        promise->set_value(std::move(made));
        if (to_save && folder) save_cached(*folder, key, *to_save, *one);
    });
}

// Takes the start's bake into the current context, waiting for it if need be.
void finish_pending(State& s) {
    if (!s.pending || !ImGui::GetCurrentContext()) return;
    const std::unique_ptr<State::Pending> pending = std::move(s.pending);
    const double from = startup_trace::since_launch_ms();
    Made made = pending->made.get();
    install_atlas(s, std::move(made), std::max(0.001, startup_trace::since_launch_ms() - from));
}

// A built glyph's pixels as an addition of its font's.
Addition addition_of(const ImFontAtlas& from, ImFont* font, const ImFontGlyph& g, int index) {
    Addition a{font, g};
    a.index = index;
    a.colour = g.Colored;
    if (!g.Visible) return a;
    const int x0 = static_cast<int>(std::lround(g.U0 * from.TexWidth)), y0 = static_cast<int>(std::lround(g.V0 * from.TexHeight));
    a.width = static_cast<int>(std::lround(g.U1 * from.TexWidth)) - x0;
    a.height = static_cast<int>(std::lround(g.V1 * from.TexHeight)) - y0;
    const std::size_t bytes = a.colour ? 4 : 1;
    a.pixels.reserve(static_cast<std::size_t>(a.width) * a.height * bytes);
    for (int y = 0; y < a.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y0 + y) * from.TexWidth + x0;
        if (from.TexPixelsAlpha8) {
            a.pixels.insert(a.pixels.end(), from.TexPixelsAlpha8 + row, from.TexPixelsAlpha8 + row + a.width);
        } else if (a.colour) {
            const auto* rgba = reinterpret_cast<const std::uint8_t*>(from.TexPixelsRGBA32 + row);
            a.pixels.insert(a.pixels.end(), rgba, rgba + static_cast<std::size_t>(a.width) * 4);
        } else {
            // Text in an atlas with colours is white at its coverage.
            for (int x = 0; x < a.width; ++x) a.pixels.push_back(static_cast<std::uint8_t>(from.TexPixelsRGBA32[row + x] >> 24));
        }
    }
    return a;
}

// Everything rasterising new characters reads, owned by it, so that it runs
// on a worker while the window thread goes on.
struct SideWork {
    std::vector<int> sizes;  // the monospace faces' pixel sizes
    std::vector<bool> cell_size;  // whether each is a size cells are drawn at
    std::set<char32_t> outline;       // for every face
    std::set<char32_t> cell_outline;  // for the cells' faces only
    std::vector<PlannedFallback> fallbacks;
    std::vector<ColorGlyph> colours;

    [[nodiscard]] bool at(std::size_t size, char32_t ch) const {
        return outline.contains(ch) || (cell_size[size] && cell_outline.contains(ch));
    }
};

void rasterise_outline(const SideWork& work, std::vector<Addition>& out) {
    AtlasPtr side = new_atlas();
    // JetBrains Mono sets the line the glyphs sit on; its space alone is rasterised.
    static constexpr ImWchar kSpace[] = {0x20, 0x20, 0};
    std::deque<std::vector<ImWchar>> ranges;  // read by the build
    for (std::size_t i = 0; i < work.sizes.size(); ++i) {
        const int px = work.sizes[i];
        add_face(*side, assets::jbmono_regular(), static_cast<float>(px), false, kSpace);
        for (const PlannedFallback& f : work.fallbacks) {
            std::vector<ImWchar> r;
            for (const auto* list : {&f.ranges, &f.cell_ranges})
                for (const ImWchar* p = list->data(); *p; p += 2)
                    if (p[0] == p[1] && work.at(i, p[0])) r.insert(r.end(), {p[0], p[0]});
            if (r.empty()) continue;
            r.push_back(0);
            ranges.push_back(std::move(r));
            add_face(*side, f.file->bytes(), static_cast<float>(px), true, ranges.back().data(), f.index);
        }
    }
    side->Build();
    for (std::size_t i = 0; i < work.sizes.size(); ++i)
        for (const ImFontGlyph& g : side->Fonts[static_cast<int>(i)]->Glyphs)
            if (work.at(i, g.Codepoint)) {
                out.push_back(addition_of(*side, nullptr, g, -1));
                out.back().target = i;
            }
}

void scale_colour(const SideWork& work, std::vector<Addition>& out) {
    CellSizes cells;
    for (std::size_t i = 0; i < work.sizes.size(); ++i)
        if (work.cell_size[i]) cells.insert(work.sizes[i]);
    std::vector<ColorGlyph> glyphs = work.colours;
    keep_color_sizes(glyphs, work.sizes, cells, false);
    for (const ColorGlyph& cg : glyphs) {
        for (std::size_t i = 0; i < work.sizes.size(); ++i) {
            const int px = work.sizes[i];
            const auto kept = cg.sized.find(px);
            if (kept == cg.sized.end()) continue;
            const color_glyphs::Bitmap& bitmap = *kept->second;
            Addition a{nullptr, {}, color_width(cg, px), px, {}, true};
            a.pixels.assign(static_cast<std::size_t>(a.width) * a.height * 4, 0);
            const int w = std::min(bitmap.width, a.width);
            for (int y = 0; y < std::min(bitmap.height, a.height); ++y)
                std::memcpy(a.pixels.data() + static_cast<std::size_t>(y) * a.width * 4,
                            bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.width, static_cast<std::size_t>(w) * 4);
            a.glyph.Codepoint = static_cast<unsigned>(cg.ch);
            a.glyph.Visible = 1;
            a.glyph.Colored = 1;
            a.glyph.AdvanceX = static_cast<float>(a.width);
            a.glyph.X0 = 0;
            a.glyph.X1 = static_cast<float>(a.width);
            a.target = i;
            a.colour_top_pending = true;
            a.kept = kept->second;
            out.push_back(std::move(a));
        }
    }
}

std::vector<Addition> rasterise(const SideWork& work) {
    std::vector<Addition> out;
    if (!work.outline.empty() || !work.cell_outline.empty()) rasterise_outline(work, out);
    scale_colour(work, out);
    drop_resident(work.fallbacks);
    return out;
}

// The tallest atlas a saved copy may hold.
constexpr int kMaxAtlasHeight = 16384;

// Places the additions in the room below the build's, growing the atlas when
// it runs out, and gives the texture their pixels; colour glyphs go on their
// sheet. The atlas is then unsaved. False when even the tallest atlas or
// sheet has no room.
bool place(State& s, ImFontAtlas& atlas, std::vector<Addition>& additions) {
    AtlasEdits& edits = s.edits ? *s.edits : s.edits.emplace();
    bool on_sheet = false;
    for (Addition& a : additions) {
        if (a.colour && a.width > 0 && a.height > 0) {
            if (!s.sheet.place(atlas, a.glyph, a.width, a.height, a.pixels.data()))
                return false;
            on_sheet = true;
        } else if (a.width > 0 && a.height > 0) {
            auto spot = s.shelves.place(a.width, a.height, atlas.TexWidth, atlas.TexHeight);
            while (!spot) {
                // A quarter more at a time: a stacked atlas is as high as its glyphs, and each growth copies the texture.
                const int taller = atlas.TexHeight + std::max(atlas.TexHeight / 4, a.height + 2);
                if (taller > kMaxAtlasHeight) return false;
                atlas_additions::resize(atlas, taller);
                spot = s.shelves.place(a.width, a.height, atlas.TexWidth, atlas.TexHeight);
            }
            a.glyph.U0 = static_cast<float>(spot->x) * atlas.TexUvScale.x;
            a.glyph.V0 = static_cast<float>(spot->y) * atlas.TexUvScale.y;
            a.glyph.U1 = static_cast<float>(spot->x + a.width) * atlas.TexUvScale.x;
            a.glyph.V1 = static_cast<float>(spot->y + a.height) * atlas.TexUvScale.y;
            AtlasEdits::Patch patch{spot->x, spot->y, a.width, a.height, std::move(a.pixels)};
            atlas_additions::write(atlas, patch);
            edits.patches.push_back(std::move(patch));
        }
        if (a.index < 0) {
            atlas_additions::add_glyph(*a.font, a.glyph);
        } else {
            ImFontGlyph& own = a.font->Glyphs[a.index];
            own.U0 = a.glyph.U0;
            own.V0 = a.glyph.V0;
            own.U1 = a.glyph.U1;
            own.V1 = a.glyph.V1;
        }
    }
    // Growth comes a quarter at a time; what this batch left unused is not kept resident.
    if (s.shelves.bottom() < atlas.TexHeight) atlas_additions::resize(atlas, s.shelves.bottom());
    if (on_sheet) s.sheet.trim(atlas);
    edits.height = atlas.TexHeight;
    if (s.cache_folder) s.unsaved_since_ms = s.now_ms;
    ++s.generation;
    return true;
}

// Starts rasterising the characters wanted since the atlas was built on a
// worker; none is waited for. The texture takes their pixels a frame or two
// later (take_texture_edits), when the window thread places them.
void start_side_bake(State& s) {
    if (s.side || (s.added_outline.empty() && s.added_color.empty())) return;
    auto work = std::make_shared<SideWork>();
    State::SideBake job;
    for (const auto& [key, baked] : s.baked)
        if (key.first == Family::Monospace && baked.font) {
            job.targets.push_back(baked.font);
            work->sizes.push_back(key.second);
            work->cell_size.push_back(s.cell_sizes.contains(key.second));
        }
    for (const char32_t ch : s.added_outline)
        (everywhere(s, ch) ? work->outline : work->cell_outline).insert(ch);
    const auto needed = [&](ImWchar c) { return c && (work->outline.contains(c) || work->cell_outline.contains(c)); };
    for (const Fallback& f : s.fallbacks)
        if (std::any_of(f.ranges.begin(), f.ranges.end(), needed) ||
            std::any_of(f.cell_ranges.begin(), f.cell_ranges.end(), needed))
            work->fallbacks.push_back(f.planned());
    for (std::size_t index : s.added_color) work->colours.push_back(s.color_glyphs[index]);
    job.outline = std::exchange(s.added_outline, {});
    job.color = std::exchange(s.added_color, {});
    job.builds = s.builds;
    auto promise = std::make_shared<std::promise<std::vector<Addition>>>();
    job.additions = promise->get_future();
    s.side = std::move(job);
    s.workers.start("font-side", [work, promise, wake = s.wake] {
        promise->set_value(rasterise(*work));
        if (wake) wake();
    });
}

enum class Placed { Nothing, Placed, NoRoom };

// Places a finished side bake's glyphs in the atlas, in the room below the
// build's, growing it when that runs out. NoRoom when even the tallest atlas
// has none: then a whole bake must do. Nothing when none has finished, or the
// atlas was baked whole since (with them).
Placed place_side_bake(State& s) {
    if (!s.side) return Placed::Nothing;
    if (s.side->additions.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Placed::Nothing;
    State::SideBake job = std::move(*s.side);
    s.side.reset();
    std::vector<Addition> additions = job.additions.get();
    if (job.builds != s.builds) return Placed::Nothing;
    for (Addition& a : additions) {
        a.font = job.targets[a.target];
        if (a.colour_top_pending) {
            const float top = color_top(*a.font, a.height);
            a.glyph.Y0 = top;
            a.glyph.Y1 = top + static_cast<float>(a.height);
        }
    }
    // The colour glyphs keep the sizes drawn; their strikes go.
    std::map<char32_t, ColorGlyph*> by_char;
    for (const std::size_t index : job.color) by_char[s.color_glyphs[index].ch] = &s.color_glyphs[index];
    std::vector<std::pair<ColorGlyph*, std::shared_ptr<const color_glyphs::Bitmap>>> kept;
    for (const Addition& a : additions)
        if (const auto it = by_char.find(static_cast<char32_t>(a.glyph.Codepoint)); a.kept && it != by_char.end())
            kept.emplace_back(it->second, a.kept);
    if (!place(s, *ImGui::GetIO().Fonts, additions)) {
        // Wanted again, for the whole bake.
        s.added_outline.insert(s.added_outline.begin(), job.outline.begin(), job.outline.end());
        s.added_color.insert(s.added_color.begin(), job.color.begin(), job.color.end());
        return Placed::NoRoom;
    }
    for (auto& [glyph, bitmap] : kept) {
        glyph->sized[bitmap->height] = std::move(bitmap);
        glyph->strike.reset();
    }
    return Placed::Placed;
}

// Bakes the faces first asked for since the atlas was built on their own and
// moves them into it, their glyphs in the room below the build's: the faces
// baked already are not baked again. False when even the tallest atlas has
// no room.
bool add_faces_in_place(State& s) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    std::vector<std::pair<Family, int>> faces;
    for (const auto& [key, baked] : s.baked)
        if (!baked.font) faces.push_back(key);
    AtlasPtr side = new_atlas();
    std::vector<PlannedFallback> fallbacks;
    for (const Fallback& f : s.fallbacks) fallbacks.push_back(f.planned());
    std::vector<ImFont*> fonts;
    std::vector<ColorRect> rects;
    keep_color_sizes(s.color_glyphs, monospace_sizes(faces), s.cell_sizes, true);
    for (const auto& [family, px] : faces) {
        fonts.push_back(bake(*side, fallbacks, s.cell_sizes, family, px));
        if (family == Family::Monospace) add_color_rects(*side, *fonts.back(), px, s.cell_sizes, s.color_glyphs, rects);
    }
    side->Build();
    drop_resident(fallbacks);
    paint_color_rects(*side, rects, s.color_glyphs);
    // The window's atlas owns the fonts from here; the side atlas forgets them
    // and the configs it frees (the glyphs are built, nothing reads them again).
    side->Fonts.clear();
    std::vector<Addition> additions;
    for (ImFont* font : fonts) {
        font->ContainerAtlas = &atlas;
        font->ConfigData = nullptr;
        font->ConfigDataCount = 0;
        trim_lookup(*font);
        atlas.Fonts.push_back(font);
        for (int i = 0; i < font->Glyphs.Size; ++i) additions.push_back(addition_of(*side, font, font->Glyphs[i], i));
    }
    if (!place(s, atlas, additions)) return false;
    for (std::size_t i = 0; i < faces.size(); ++i) s.baked[faces[i]].font = fonts[i];
    s.dirty = false;
    startup_trace::phase(fmt::format("font atlas grew by {} faces ({}×{} px)", faces.size(), atlas.TexWidth, atlas.TexHeight));
    return true;
}

bool glyphs_on_their_way(const State& s) { return s.side || !s.loading.empty() || s.matching || !s.to_match.empty(); }

// Once glyphs added in place have settled, a worker bakes the whole atlas with
// them and saves it, so that a later start or rebuild with these characters loads it.
void save_if_settled(State& s) {
    if (!s.unsaved_since_ms || s.now_ms - *s.unsaved_since_ms < kSettleMs || s.frame_gap_ms < kQuietGapMs) return;
    s.unsaved_since_ms.reset();
    auto plan = std::make_shared<Plan>(make_plan(s));
    s.workers.start("font-save", [plan, one = s.save_mutex] {
        const std::optional<std::filesystem::path> folder = plan->cache_folder;
        const std::string key = plan->key;
        Made made = run_plan(std::move(*plan));
        if (made.to_save && folder) save_cached(*folder, key, *made.to_save, *one);
    });
}

// Takes `ch` from an installed colour font when one draws it; false leaves it
// to the outline fonts (no colour font, or its glyph cannot be read).
bool want_in_color(State& s, char32_t ch, const std::optional<platform::FontFile>& file) {
    if (!file) return false;
    auto it = std::find_if(s.color_fonts.begin(), s.color_fonts.end(), [&](const ColorFont& f) { return f.file == *file; });
    if (it == s.color_fonts.end()) {
        auto mapped = platform::map_shared(file->path);
        if (!mapped) {
            base::log::warn("tallowin::app", "could not read the colour font {}: {}", file->path.string(),
                            mapped.error().message);
            return false;
        }
        base::log::info("tallowin::app", "colour font {} for emoji", file->path.string());
        const std::uint64_t digest = digest_of(**mapped);
        s.color_fonts.push_back({*file, std::move(*mapped), digest});
        it = std::prev(s.color_fonts.end());
    }
    auto strikes = color_glyphs::Strikes::open(it->mapped->bytes(), it->file.index);
    auto strike = strikes ? read_strike(*strikes, ch) : base::Result<color_glyphs::Bitmap>(std::unexpected(strikes.error()));
    // The strike is kept; the font's pages it read are not needed again until the next emoji.
    it->mapped->drop_resident();
    if (!strike) {
        base::log::debug("tallowin::app", "fonts :: {} An outline font draws it instead.", strike.error().message);
        return false;
    }
    s.added_color.push_back(s.color_glyphs.size());
    ColorGlyph glyph{ch, static_cast<std::size_t>(it - s.color_fonts.begin()), it->mapped, it->file.index,
                     strike->width, strike->height, nullptr, {}, everywhere(s, ch)};
    glyph.strike = std::make_shared<const color_glyphs::Bitmap>(std::move(*strike));
    s.color_glyphs.push_back(std::move(glyph));
    return true;
}

void add_outline(Fallback& f, State& s, char32_t ch) {
    const auto c = static_cast<ImWchar>(ch);
    std::vector<ImWchar>& ranges = everywhere(s, ch) ? f.ranges : f.cell_ranges;
    ranges.insert(std::prev(ranges.end()), {c, c});
    s.added_outline.push_back(ch);
}

std::expected<LoadedFont, std::string> map_fallback(const std::filesystem::path& path) {
    auto mapped = platform::map_shared(path);
    if (!mapped) return std::unexpected(mapped.error().message);
    return LoadedFont{*mapped, digest_of(**mapped)};
}

// Adds `ch` from the outline font `file`, reading the file on a worker the first time.
void want_outline(State& s, char32_t ch, const std::optional<platform::FontFile>& file) {
    if (emoji::is_colour_key(ch)) {
        base::log::debug("tallowin::app", "fonts :: no colour font draws U+{:04X}: its text form is drawn",
                         static_cast<std::uint32_t>(emoji::character_of(ch)));
        return;
    }
    if (!file) {
        base::log::debug("tallowin::app", "no installed font draws U+{:04X}", static_cast<std::uint32_t>(ch));
        return;
    }
    auto it = std::find_if(s.fallbacks.begin(), s.fallbacks.end(), [&](const Fallback& f) { return f.file == *file; });
    if (it != s.fallbacks.end()) {
        add_outline(*it, s, ch);
        return;
    }
    // A font file first needed is mapped on a worker; its characters wait for it.
    auto loading = std::find_if(s.loading.begin(), s.loading.end(), [&](const State::Loading& l) { return l.file == *file; });
    if (loading == s.loading.end()) {
        auto promise = std::make_shared<std::promise<std::expected<LoadedFont, std::string>>>();
        s.loading.push_back({*file, promise->get_future(), {}});
        loading = std::prev(s.loading.end());
        s.workers.start("font-read", [path = file->path, promise, wake = s.wake] {
            promise->set_value(map_fallback(path));
            if (wake) wake();
        });
    }
    loading->chars.push_back(ch);
}

// Looks the waiting characters up on a worker, one lookup at a time.
void start_matching(State& s) {
    if (s.matching || s.to_match.empty()) return;
    auto promise = std::make_shared<std::promise<std::vector<State::Match>>>();
    s.matching = promise->get_future();
    s.workers.start("font-match", [chars = std::exchange(s.to_match, {}), promise, wake = s.wake] {
        std::vector<State::Match> found;
        found.reserve(chars.size());
        for (const char32_t ch : chars) {
            // Both, as a colour font may turn out unable to draw it; a colour
            // key stands for the emoji form alone.
            const char32_t drawn = emoji::character_of(ch);
            found.push_back({ch, platform::color_font_file_for(drawn),
                             emoji::is_colour_key(ch) ? std::nullopt : platform::font_file_for(drawn)});
        }
        promise->set_value(std::move(found));
        if (wake) wake();
    });
}

bool enclosing_mark(char32_t ch) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(ch)) == UTF8PROC_CATEGORY_ME;
}

// Takes the answers of the lookup under way, when it has them (or waits for them).
void take_matched(State& s, bool wait) {
    while (s.matching) {
        if (!wait && s.matching->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        const std::vector<State::Match> found = s.matching->get();
        s.matching.reset();
        for (const State::Match& m : found) {
            // A mark comes from a text face where one has it: a colour font's
            // mark alone (a keycap's blank key) is only a part of its ligatures.
            if (!(m.outline && enclosing_mark(m.ch)) && want_in_color(s, m.ch, m.color)) continue;
            want_outline(s, m.ch, m.outline);
        }
        start_matching(s);
    }
}

// Takes in the fallback font files read since, with the characters that waited for them.
void take_loaded(State& s, bool wait) {
    for (auto it = s.loading.begin(); it != s.loading.end();) {
        if (!wait && it->font.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        auto font = it->font.get();
        if (!font) {
            base::log::warn("tallowin::app", "could not read the fallback font {}: {}", it->file.path.string(), font.error());
        } else {
            base::log::info("tallowin::app", "fallback font {} for characters the built-in faces lack",
                            it->file.path.string());
            s.fallbacks.push_back({it->file, std::move(font->mapped), font->digest, {0}, {0}});
            for (const char32_t ch : it->chars) add_outline(s.fallbacks.back(), s, ch);
        }
        it = s.loading.erase(it);
    }
}

void register_faces(State& s) {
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
}

// A character only cells drew that no row has drawn since the frame before
// last, nor for `kUnseenCharMs`: off screen and out of recent history.
bool unseen(const State& s, const State::Wanted& w) {
    return !w.everywhere && w.drawn_frame + 1 < s.frame && s.now_ms - w.drawn_ms >= kUnseenCharMs;
}

// Takes characters that no longer are looked up out of the lists the atlas is
// baked from (at the cells' sizes: the interface's stay). Not while colour
// glyphs wait to be added, whose places in the list would move.
void leave_lists(State& s, const std::set<ImWchar>& gone) {
    for (Fallback& f : s.fallbacks) {
        std::vector<ImWchar> kept;
        for (std::size_t i = 0; i + 1 < f.cell_ranges.size(); i += 2)
            if (!gone.contains(f.cell_ranges[i])) kept.insert(kept.end(), {f.cell_ranges[i], f.cell_ranges[i + 1]});
        kept.push_back(0);
        f.cell_ranges = std::move(kept);
    }
    std::erase_if(s.color_glyphs, [&](const ColorGlyph& g) { return !g.everywhere && gone.contains(static_cast<ImWchar>(g.ch)); });
    for (const ImWchar c : gone) s.leaving.erase(c);
}

// Makes room in a full table at once: the characters only cells asked for
// that no row drew in this frame or the last leave it. They go from the atlas
// at its next bake.
void make_room(State& s) {
    if (s.room_made_frame == s.frame) return;
    s.room_made_frame = s.frame;
    for (auto it = s.looked_up.begin(); it != s.looked_up.end();) {
        if (!it->second.everywhere && it->second.drawn_frame + 1 < s.frame) {
            s.leaving.insert(it->first);
            it = s.looked_up.erase(it);
        } else {
            ++it;
        }
    }
}

// Lets the characters no row shows any more go: they leave the lists the atlas
// is baked from, and a worker bakes it without them. The window thread takes
// that bake once done, unless glyphs were added meanwhile. A character that
// comes back is looked up again.
void start_slimming(State& s) {
    if (s.slimming || s.pending || s.dirty || s.lost_sizes || glyphs_on_their_way(s) || !s.added_outline.empty() ||
        !s.added_color.empty() || !baked_here(s))
        return;
    std::set<ImWchar> gone(s.leaving.begin(), s.leaving.end());
    for (auto it = s.looked_up.begin(); it != s.looked_up.end();) {
        if (unseen(s, it->second)) {
            if (it->first <= IM_UNICODE_CODEPOINT_MAX) gone.insert(static_cast<ImWchar>(it->first));
            it = s.looked_up.erase(it);
        } else {
            ++it;
        }
    }
    if (gone.empty()) return;
    leave_lists(s, gone);
    auto plan = std::make_shared<Plan>(make_plan(s));
    auto promise = std::make_shared<std::promise<std::shared_ptr<Made>>>();
    s.slimming = State::Slimming{promise->get_future(), s.generation};
    s.workers.start("font-slim", [plan, promise, wake = s.wake] {
        promise->set_value(std::make_shared<Made>(run_plan(std::move(*plan))));
        if (wake) wake();
    });
    base::log::debug("tallowin::app", "fonts :: {} characters no row shows any more leave the atlas", gone.size());
}

// Takes the slimmer atlas when its bake is done and nothing was added since.
bool take_slimming(State& s) {
    if (!s.slimming || s.slimming->made.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    const std::shared_ptr<Made> made = s.slimming->made.get();
    const bool current = s.slimming->generation == s.generation && !s.pending && !glyphs_on_their_way(s) &&
                         s.added_outline.empty() && s.added_color.empty() && !s.dirty && baked_here(s);
    s.slimming.reset();
    // Otherwise the atlas shown has all the slimmer one has and more; a later bake lets the rest go.
    if (!current) return false;
    install_atlas(s, std::move(*made), 0);
    return true;
}

} // namespace

void bake_in_background() {
    State& s = state();
    register_faces(s);
    if (!s.pending) start_pending(s);
}

void install() {
    State& s = state();
    register_faces(s);
    // Interface text (a transcript, a label) finds its missing characters as the terminal's cells do.
    TallowinMissingGlyph = [](unsigned int codepoint) { want(static_cast<char32_t>(codepoint)); };
    // The start's bake is taken when the atlas is first needed.
    if (s.pending) return;
    // A new GUI context (a second window, a test) has an atlas of its own.
    if (s.dirty || !baked_here(s)) rebuild(s);
}

bool installed() { return state().install_count > 0; }
int install_count() { return state().install_count; }

ImFont* get(Family family, float size) {
    State& s = state();
    family = bake_family(family);
    const int px = size_key(size);

    finish_pending(s);
    ++s.clock;
    if (s.atlas != ImGui::GetIO().Fonts) {
        // Baked for another context's atlas: rebuild before the next frame.
        s.dirty = true;
        if (!s.baked.contains({family, px})) s.baked[{family, px}] = {nullptr, s.clock, s.now_ms, s.frame};
        return ImGui::GetFont();
    }
    auto it = s.baked.find({family, px});
    if (it != s.baked.end() && it->second.font) {
        it->second.last_use = s.clock;
        it->second.last_use_ms = s.now_ms;
        it->second.last_use_frame = s.frame;
        return it->second.font;
    }
    if (it == s.baked.end()) {
        s.baked[{family, px}] = {nullptr, s.clock, s.now_ms, s.frame};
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

void still_shown(float size) {
    State& s = state();
    const int px = size_key(size);
    for (auto& [key, baked] : s.baked)
        if (key.second == px && baked.font) {
            baked.last_use = s.clock;
            baked.last_use_ms = s.now_ms;
            baked.last_use_frame = s.frame;
        }
}

const ImFontGlyph* own_glyph(const ImFont& font, char32_t ch) {
    if (ch > IM_UNICODE_CODEPOINT_MAX) return nullptr;
    const auto c = static_cast<ImWchar>(ch);
    return c == font.FallbackChar ? font.FallbackGlyph : font.FindGlyphNoFallback(c);
}

namespace {
// A size the last frame drew with is on screen, however long ago it was asked for first.
template <class Entry> bool idle_size(const State& s, const Entry& entry) {
    return entry.second.font && entry.second.last_use_frame + 1 < s.frame;
}
} // namespace

std::optional<std::chrono::milliseconds> drop_unused_sizes(double now_ms) {
    State& s = state();
    s.frame_gap_ms = now_ms - s.now_ms;
    s.now_ms = now_ms;
    ++s.frame;
    if (now_ms - s.swept_ms >= kUnusedSizeMs && s.baked.size() > 1) {
        // The newest stays, so that the atlas is never left without a face.
        const auto newest = std::max_element(s.baked.begin(), s.baked.end(), [](auto& a, auto& b) {
                                return a.second.last_use_ms < b.second.last_use_ms;
                            })->first;
        if (std::erase_if(s.baked, [&](const auto& entry) {
                return entry.first != newest && idle_size(s, entry) && now_ms - entry.second.last_use_ms >= kUnusedSizeMs;
            }) > 0) {
            s.lost_sizes = true;
            s.swept_ms = now_ms;
        }
    }
    start_slimming(s);
    return next_due();
}

std::optional<std::chrono::milliseconds> next_due() {
    const State& s = state();
    const double now_ms = s.now_ms;
    std::optional<double> next;
    // The quiet frame that saves what was added in place.
    if (s.unsaved_since_ms) next = std::max(*s.unsaved_since_ms + kSettleMs, now_ms + kQuietGapMs);
    if (s.baked.size() > 1)
        for (const auto& entry : s.baked)
            if (idle_size(s, entry)) {
                const double at = std::max(entry.second.last_use_ms, s.swept_ms) + kUnusedSizeMs;
                next = next ? std::min(*next, at) : at;
            }
    // The frame that lets characters no row shows any more go. One still on
    // screen asks for none: only a frame can take it off.
    for (const auto& [ch, wanted] : s.looked_up)
        if (!wanted.everywhere && wanted.drawn_frame != s.last_drawing_frame) {
            const double at = wanted.drawn_ms + kUnseenCharMs;
            next = next ? std::min(*next, at) : at;
        }
    // Those that made room in a full table go at the first quiet frame.
    if (!s.leaving.empty()) next = next ? std::min(*next, now_ms + kQuietGapMs) : now_ms + kQuietGapMs;
    if (!next) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(*next - now_ms, 0.0))) + 1);
}

namespace {
// What the colour glyphs hold, when it changed: the memory bench reads it.
void tell_color_glyphs_held(State& s) {
    constexpr std::string_view kTarget = "tallowin::app::fonts";
    if (!base::log::enabled(base::log::Level::Debug, kTarget)) return;
    const ColorGlyphsHeld held = color_glyphs_held();
    const std::size_t told = held.kept_bytes + 2 * held.sheet_bytes;
    if (held.glyphs == s.told_color_glyphs.first && told == s.told_color_glyphs.second) return;
    s.told_color_glyphs = {held.glyphs, told};
    const auto kib = [](std::size_t bytes) { return (bytes + 1023) / 1024; };
    base::log::debug(kTarget,
                     "fonts :: colour glyphs hold {} KiB: {} glyphs, {} KiB kept to bake them again, {} KiB on their "
                     "sheet and as much in its texture",
                     kib(told), held.glyphs, kib(held.kept_bytes), kib(held.sheet_bytes));
}
} // namespace

bool rebuild_if_needed() {
    State& s = state();
    const bool taken = s.pending != nullptr;
    finish_pending(s);
    bool changed = take_slimming(s) || taken;
    const auto whole = [&] {
        while (s.baked.size() > kMaxBakedSizes) {
            auto oldest = std::min_element(s.baked.begin(), s.baked.end(), [](auto& a, auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            s.baked.erase(oldest);
        }
        rebuild(s);
        changed = true;
    };
    // A new face or character is added to the built atlas; another context's
    // atlas, one past its sizes, or one that lost sizes, is baked whole.
    if (!baked_here(s) || s.baked.size() > kMaxBakedSizes || std::exchange(s.lost_sizes, false)) {
        whole();
    } else if (s.dirty) {
        if (!add_faces_in_place(s)) whole();
        changed = true;
    }
    take_matched(s, false);
    take_loaded(s, false);
    switch (place_side_bake(s)) {
    case Placed::Nothing: break;
    case Placed::Placed: changed = true; break;
    case Placed::NoRoom: whole(); break;
    }
    start_side_bake(s);
    // Not saved while glyphs are on their way: the save would lack them.
    if (!glyphs_on_their_way(s)) save_if_settled(s);
    if (changed) tell_color_glyphs_held(s);
    return changed;
}

bool at_rest() {
    const State& s = state();
    return !glyphs_on_their_way(s) && !s.unsaved_since_ms && !s.slimming;
}

void wait_for_new_glyphs() {
    State& s = state();
    take_matched(s, true);
    if (!s.loading.empty()) take_loaded(s, true);
    // A bake under way has only glyphs asked for before these: it goes into
    // the atlas first, so that theirs can start.
    if (s.side && (!s.added_outline.empty() || !s.added_color.empty())) {
        s.side->additions.wait();
        if (place_side_bake(s) == Placed::NoRoom) {
            s.lost_sizes = true;  // the next rebuild bakes the atlas whole, with them all
            return;
        }
    }
    if (!s.side) start_side_bake(s);
    if (s.side) s.side->additions.wait();
}

void on_new_glyphs(std::function<void()> wake) {
    State& s = state();
    s.workers.on_all_ended(wake);
    s.wake = std::move(wake);
}

bool workers_ended() {
    State& s = state();
    return s.workers.take_all_ended() && at_rest();
}

std::optional<AtlasEdits> take_texture_edits() { return std::exchange(state().edits, std::nullopt); }

const color_sheet::Sheet& color_sheet() { return state().sheet; }

bool loaded_from_cache() { return state().loaded; }

void finish_saving() { state().workers.wait(); }

std::uint64_t generation() { return state().generation; }

ColorGlyphsHeld color_glyphs_held() {
    const State& s = state();
    ColorGlyphsHeld held;
    held.glyphs = s.color_glyphs.size();
    const auto bytes = [](const color_glyphs::Bitmap& b) { return b.pixels.size() * sizeof(std::uint32_t); };
    for (const ColorGlyph& g : s.color_glyphs) {
        if (g.strike) held.kept_bytes += bytes(*g.strike);
        for (const auto& [px, bitmap] : g.sized) held.kept_bytes += bytes(*bitmap);
    }
    if (baked_here(s)) held.sheet_bytes = s.sheet.pixels().size() * sizeof(std::uint32_t);
    return held;
}

std::vector<std::pair<int, int>> color_glyph_kept(char32_t ch) {
    std::vector<std::pair<int, int>> out;
    for (const ColorGlyph& g : state().color_glyphs)
        if (g.ch == ch) {
            if (g.strike) out.emplace_back(g.strike->width, g.strike->height);
            for (const auto& [px, bitmap] : g.sized) out.emplace_back(bitmap->width, bitmap->height);
        }
    return out;
}

namespace {

// A character wanted in every face that was baked at the cells' sizes alone
// goes into every face at the next bake of the atlas.
void want_everywhere(State& s, char32_t ch) {
    auto moved = [&](Fallback& f) {
        const auto c = static_cast<ImWchar>(ch);
        for (std::size_t i = 0; i + 1 < f.cell_ranges.size(); i += 2)
            if (f.cell_ranges[i] == c) {
                f.cell_ranges.erase(f.cell_ranges.begin() + static_cast<std::ptrdiff_t>(i),
                                    f.cell_ranges.begin() + static_cast<std::ptrdiff_t>(i + 2));
                f.ranges.insert(std::prev(f.ranges.end()), {c, c});
                return true;
            }
        return false;
    };
    bool baked = std::any_of(s.fallbacks.begin(), s.fallbacks.end(), moved);
    for (ColorGlyph& g : s.color_glyphs)
        if (g.ch == ch && !g.everywhere) baked = g.everywhere = true;
    if (baked) s.lost_sizes = true;
}

void want_at(State& s, char32_t ch, bool in_every_face) {
    if (ch > IM_UNICODE_CODEPOINT_MAX) return;
    if (auto it = s.looked_up.find(ch); it != s.looked_up.end()) {
        if (in_every_face && !it->second.everywhere) {
            it->second.everywhere = true;
            want_everywhere(s, ch);
        }
        return;
    }
    // One that made room is still in the atlas's lists: it is looked up again as it was.
    if (s.leaving.erase(ch) > 0) {
        s.looked_up.emplace(ch, State::Wanted{false, s.now_ms, s.frame});
        if (in_every_face) want_at(s, ch, true);
        return;
    }
    if (s.looked_up.size() >= kMaxFallbackChars) make_room(s);
    if (s.looked_up.size() >= kMostFallbackChars) return;
    s.looked_up.emplace(ch, State::Wanted{in_every_face, s.now_ms, s.frame});
    // The cell is drawn with what is loaded until the answer comes.
    s.to_match.push_back(ch);
    start_matching(s);
}

bool any_cell_glyphs(const State& s) {
    return std::any_of(s.looked_up.begin(), s.looked_up.end(), [](const auto& w) { return !w.second.everywhere; });
}

} // namespace

void want(char32_t ch) { want_at(state(), ch, true); }

bool built_in(char32_t ch) {
    for (const ImWchar* r = kTextRanges; *r; r += 2)
        if (ch >= r[0] && ch <= r[1]) return true;
    return false;
}

void want_in_cells(char32_t ch, float size) {
    State& s = state();
    // A size cells are first drawn at that is baked already lacks the
    // characters only cells have: the next bake adds them.
    if (s.cell_sizes.insert(size_key(size)).second && s.baked.contains({Family::Monospace, size_key(size)}) &&
        any_cell_glyphs(s))
        s.lost_sizes = true;
    want_at(s, ch, false);
}

void drawn(std::span<const char32_t> chars) {
    State& s = state();
    s.last_drawing_frame = s.frame;
    for (const char32_t ch : chars)
        if (auto it = s.looked_up.find(ch); it != s.looked_up.end()) {
            it->second.drawn_ms = s.now_ms;
            it->second.drawn_frame = s.frame;
        } else if (s.leaving.contains(ch)) {
            // On screen again before the atlas let it go: it stays.
            want_at(s, ch, false);
        }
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
