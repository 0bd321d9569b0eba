/*
 * Draws one kestrin tab's tile for a frame and turns that frame's events into the tile's input.
 * kestrin_tile_show pumps the tile first, then picks what to show from its state: a loading note,
 * a card, or, in the last branch, granted_tile_ui. That function places the canvas, lays scroll
 * bars, strips and bands over it, and gathers the boxes they cover in `overlays`. Input goes out
 * last, because pointer_input needs the boxes laid over the canvas in the same frame. Each early
 * return in granted_tile_ui releases held input first, so nothing stays pressed behind a card or a
 * note.
 */
#include "views/kestrin_tile/tile_view.hpp"

#include "views/kestrin_tile/cards.hpp"
#include "views/kestrin_tile/key_codes.hpp"

#include "base/log.hpp"
#include "kestrin/tile/of_view.hpp"
#include "kestrin/verbs/catalog.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace tallowin::views::kestrin_tile {

namespace {

namespace kt = kestrin::tile;
namespace st = kestrin_runtime::instance_status;
using namespace std::chrono_literals;

ImU32 view_col(app::Rgba c) { return app::style::to_imgui(c); }
ImVec2 box_lo(const kt::Box& b) { return {b.x0, b.y0}; }
ImVec2 box_hi(const kt::Box& b) { return {b.x1, b.y1}; }

// Middle comes before Secondary in this numbering, so a right click goes out as 2 and a middle
// click as 1.
std::int32_t canvas_button(app::PointerButton b) {
    switch (b) {
    case app::PointerButton::Primary: return 0;
    case app::PointerButton::Middle: return 1;
    case app::PointerButton::Secondary: return 2;
    case app::PointerButton::Back: return 3;
    case app::PointerButton::Forward: return 4;
    }
    // Reached only by a value outside the cases above, which then counts as the primary button.
    return 0;
}

// The frame's pointer events as the tile reads them; wheel turns in points
// of 40 a line, as the kestrin contract counts them.
std::vector<kt::PointerInput> pointer_events(const app::InputFrame& in) {
    std::vector<kt::PointerInput> out;
    using K = kt::PointerInput::Kind;
    // Events keep their order, so a press and a release within one frame both arrive. Kinds that
    // match none of the three branches are left out.
    for (const app::InputEvent& e : in.events) {
        if (const auto* m = std::get_if<app::ev::PointerMoved>(&e)) {
            out.push_back({K::Moved, m->pos.x, m->pos.y});
        } else if (const auto* b = std::get_if<app::ev::Button>(&e)) {
            out.push_back({b->pressed ? K::Pressed : K::Released, b->pos.x, b->pos.y, canvas_button(b->button),
                           b->mods.shift, b->mods.ctrl});
        } else if (const auto* w = std::get_if<app::ev::Wheel>(&e)) {
            // Dividing by kPointsPerWheelStep turns the delta into lines, and 40 turns lines into
            // points: a delta of two steps becomes 80. A button event brings its own modifiers,
            // while a wheel turn takes those of the whole frame.
            const float per_line = 40.0F / app::kPointsPerWheelStep;
            kt::PointerInput p{K::Wheel};
            p.command = in.modifiers.ctrl;
            p.shift = in.modifiers.shift;
            p.wheel_dx = w->delta.x * per_line;
            p.wheel_dy = w->delta.y * per_line;
            out.push_back(p);
        }
    }
    return out;
}

std::vector<kt::KestrinTile::KeyInput> key_events(const app::InputFrame& in) {
    std::vector<kt::KestrinTile::KeyInput> out;
    // Releases are passed on as well as presses, each with the modifiers of its own event and not
    // those of the frame.
    for (const app::InputEvent& e : in.events)
        if (const auto* k = std::get_if<app::ev::Key>(&e))
            out.push_back({windows_key_code(k->key), k->pressed, modifier_flags(k->mods)});
    return out;
}

// The text is centred by its pixel height and cut at the strip's edges. At scale 1, a strip from y
// 100 to 122 puts 12 pixel text at (100 + 122 - 12) / 2 = 105, which leaves 5 pixels above and
// below.
void strip_text(ImDrawList* dl, kt::Box strip, std::string_view text, app::Rgba colour) {
    const float px = 12 * app::style::ui_scale();
    ImFont* font = app::style::proportional(12);
    dl->PushClipRect(box_lo(strip), box_hi(strip), true);
    dl->AddText(font, px, {strip.x0 + 8 * app::style::ui_scale(), (strip.y0 + strip.y1 - px) / 2}, view_col(colour),
                text.data(), text.data() + text.size());
    dl->PopClipRect();
}

// The bars along the tile's bottom and right edges of a canvas larger than
// the tile: each shows where the shown part lies and drags it along.
void scroll_bars(kt::CanvasScroll& scroll, const kt::CanvasPlace& place, kt::Box tile, std::vector<kt::Box>& overlays,
                 app::Frame& frame) {
    const float pt = app::style::ui_scale();
    const float thick = 10 * pt;
    const app::ThemeColors theme = app::current_theme_colors();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // `at` refers to the scroll offset itself, which runs from 0 to `room`, so a drag writes
    // straight into `scroll`.
    const auto bar = [&](const char* id, bool across, float room, float& at) {
        // Without room there is nothing to scroll, and the division by `room` below would have no
        // meaning.
        if (room <= 0) return;
        const float length = across ? tile.width() : tile.height();
        const float drawn = across ? place.box.width() : place.box.height();
        // Written as negated comparisons so that a NaN size also ends here.
        if (!(length > 0) || !(drawn > length)) return;
        const kt::Box track = across ? kt::Box{tile.x0, tile.y1 - thick, tile.x1, tile.y1}
                                     : kt::Box{tile.x1 - thick, tile.y0, tile.x1, tile.y1};
        // The thumb takes the share of the track that the tile takes of the canvas: 400 pixels of
        // a 1000 pixel canvas give 400 * 400 / 1000 = 160. The lower limit keeps it large enough
        // to grab on a very large canvas.
        const float thumb = std::max(length * length / drawn, 24 * pt);
        // The thumb travels only over what it leaves of the track: with a 160 thumb on 400, an
        // offset of 300 in a room of 600 puts it at 240 * 0.5 = 120.
        const float from = (length - thumb) * (at / room);
        ImGui::SetCursorScreenPos(box_lo(track));
        ImGui::InvisibleButton(id, {track.width(), track.height()});
        // The item stays active while the mouse button is down, so a drag goes on when the pointer
        // slips off the thin track.
        const bool held = ImGui::IsItemActive();
        // In a tile shorter than the smallest thumb the thumb has no way to travel, and the
        // division below would be by zero or a negative length.
        if (held && length > thumb) {
            const ImVec2 moved = ImGui::GetIO().MouseDelta;
            // Mouse pixels are scaled from thumb travel to canvas room: with 240 of travel for a
            // room of 600, a move of 10 scrolls by 25.
            at = std::clamp(at + (across ? moved.x : moved.y) * room / (length - thumb), 0.0F, room);
            // The canvas and the thumb were both placed from the old offset, so the move shows
            // only in the next frame.
            frame.request_repaint();
        }
        const float lo = (across ? tile.x0 : tile.y0) + from;
        const kt::Box knob = across ? kt::Box{lo, track.y0 + 3 * pt, lo + thumb, track.y1 - 2 * pt}
                                    : kt::Box{track.x0 + 3 * pt, lo, track.x1 - 2 * pt, lo + thumb};
        dl->AddRectFilled(box_lo(track), box_hi(track), view_col(theme.surfaces.bg_deep));
        dl->AddRectFilled(box_lo(knob), box_hi(knob),
                          view_col(held || ImGui::IsItemHovered() ? theme.text.fg_bright : theme.text.fg_muted),
                          3 * pt);
        overlays.push_back(track);
    };
    bar("##canvas-across", true, place.room_x, scroll.x);
    bar("##canvas-down", false, place.room_y, scroll.y);
}

// The keys a card in the tile answers: the tile's, while it has them.
app::InputFrame* keys_for_card(const kt::KestrinTile& t, app::Frame& frame) {
    return t.is_focused_tile && t.window_focused ? &frame.input() : nullptr;
}

// The frame of a tile that may run: start, presence, canvas, overlays, input.
void granted_tile_ui(kt::KestrinTile& t, kt::Box tile, bool over_tile, bool keys_to_tile, app::Frame& frame,
                     CanvasGlTexture& texture, kt::Clock::time_point now) {
    const float pt = app::style::ui_scale();
    const app::ThemeColors theme = app::current_theme_colors();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The scale and the wanted canvas are stored before the three calls below, which take no
    // arguments and have only the tile's own fields to go by.
    t.display_scale = frame.pixels_per_point();
    const kt::CanvasTexture::Size wanted = kt::canvas_for_tile(t.build, tile.width(), tile.height());
    t.tile_canvas = wanted;
    t.start_if_ready();
    t.send_presence();
    t.send_canvas_size();
    // A request to review counts only while a build is pending, since the ask is read from it. A
    // request left over from a build that has gone is cleared after this block.
    if (t.review_requested && t.pending_build) {
        t.release_held_input();
        // A copy, because permission_card also gets `t` and could change pending_build while the
        // ask is still in use.
        const kt::ConsentAsk ask = *t.pending_build->ask;
        permission_card(t, tile, ask, CardMode::NewBuild, frame, now);
        return;
    }
    t.review_requested = false;

    // The texture's real size wins over the wanted one, so after a resize the old picture keeps
    // its own proportions and pointer positions match what is on screen. The wanted size serves
    // until there is a texture.
    const kt::CanvasTexture::Size canvas = texture.size().value_or(wanted);
    const kt::CanvasPlace place = kt::place_canvas(tile, canvas, t.canvas_scroll);
    const kt::Box box = place.box;
    // The canvas may be larger than the tile, and the clip keeps it from painting over its
    // surroundings.
    dl->PushClipRect(box_lo(tile), box_hi(tile), true);
    if (texture.size())
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id())), box_lo(box), box_hi(box));
    else
        dl->AddRectFilled(box_lo(box), box_hi(box), IM_COL32(0, 0, 0, 255));
    dl->PopClipRect();
    // A waiting kestrin keeps its last picture, dimmed, under the note. Strips, bands and input
    // are all skipped until it leaves this state.
    if (const auto* held = std::get_if<st::Waiting>(&t.status)) {
        t.release_held_input();
        dl->AddRectFilled(box_lo(box), box_hi(box), IM_COL32(0, 0, 0, 140));
        centered_note(tile, held->sentence);
        return;
    }

    std::vector<kt::Box> overlays;
    scroll_bars(t.canvas_scroll, place, tile, overlays, frame);
    // `top` moves down past each strip so that they stack: at scale 1 the error strip covers 0 to
    // 22 and the new build strip 22 to 48. Alone, the second one starts at 0.
    float top = tile.y0;
    if (t.build_error) {
        const kt::Box strip{tile.x0, top, tile.x1, std::min(tile.y1, top + 22 * pt)};
        dl->AddRectFilled(box_lo(strip), box_hi(strip), view_col(theme.surfaces.bg_modal));
        strip_text(dl, strip, verbs::clean_text(fmt::format("the new build didn't load: {}", *t.build_error), 160),
                   theme.accents.amber);
        overlays.push_back(strip);
        top = strip.y1;
    }
    if (t.pending_build) {
        const kt::Box strip{tile.x0, top, tile.x1, std::min(tile.y1, top + 26 * pt)};
        dl->AddRectFilled(box_lo(strip), box_hi(strip), view_col(theme.surfaces.bg_modal));
        strip_text(dl, strip,
                   verbs::clean_text(fmt::format("{} has a new build that asks for more", t.display_name(now)), 120),
                   theme.text.fg_bright);
        ImGui::SetCursorScreenPos({strip.x1 - 84 * pt, strip.y0 + 1 * pt});
        ImGui::PushID("kestrin-review");
        if (ui::shortcut_label("review", "see what the new build asks for", 12, 80, true, 24).clicked) {
            // The check for this flag has already run in this frame, so the card comes up in the
            // next one, which the repaint brings on.
            t.review_requested = true;
            frame.request_repaint();
        }
        ImGui::PopID();
        overlays.push_back(strip);
    }
    const bool stopped = std::holds_alternative<st::Failed>(t.status);
    if (std::holds_alternative<st::Starting>(t.status) && !texture.size())
        centered_note(tile, fmt::format("starting {}…", t.display_name(now)));
    // There is no return here: strips and the prompt band are still drawn over a stopped kestrin,
    // and its input is cut off further down.
    if (const auto* failed = std::get_if<st::Failed>(&t.status)) {
        dl->AddRectFilled(box_lo(box), box_hi(box), IM_COL32(0, 0, 0, 140));
        if (message_card(tile, fmt::format("this kestrin stopped: {}", failed->sentence),
                         CardButton{"restart", "start it again"}, t.tile_number, keys_for_card(t, frame)))
            t.restart_after_stop();
    }
    float bottom = tile.y1;
    // The key that answered the prompt was the prompt's, not the kestrin's:
    // an Enter it also heard could ask again at once.
    const bool keys_to_prompt = t.prompt_focused;
    // While a band asks, its keys are its own: none reach the kestrin behind it.
    const bool band_asks = t.prompt.has_value() || (t.pending_request && !stopped);
    // prompt_band returns the lower edge left for the next band, so a consent band shown together
    // with it sits above it.
    if (t.prompt) bottom = prompt_band(t, tile, overlays, frame, now);
    if (t.pending_request && !stopped) consent_band(t, tile, bottom, overlays, frame, now);

    if (stopped || t.window_hidden) {
        t.release_held_input();
        return;
    }
    // An unfocused window lets go of what was held but doesn't return: pointer events still go
    // through below, while keys are stopped by their own check.
    if (!t.window_focused) t.release_held_input();
    const app::InputFrame& in = frame.input();
    // Pointer and keyboard are separate grants, each checked in every frame before anything of its
    // kind is sent.
    if (t.grants && t.grants->has(kestrin_runtime::Capability::InputPointer)) {
        std::optional<std::pair<float, float>> pointer;
        if (in.pointer) pointer.emplace(in.pointer->x, in.pointer->y);
        const auto events = pointer_events(in);
        // The canvas box, its size and the scroll room go along with the events, as does the
        // current pointer position, which is none when the frame has no pointer.
        t.pointer_input(events, {box, canvas, overlays, over_tile, pointer, place.room_x, place.room_y});
    }
    if (keys_to_tile && t.window_focused && t.grants && t.grants->has(kestrin_runtime::Capability::InputKeyboard) &&
        !t.prompt_focused && !keys_to_prompt && !band_asks) {
        const auto events = key_events(in);
        t.key_input(events, modifier_flags(in.modifiers));
    } else {
        // Runs in every frame in which keys are withheld, so a key held down when a band opens or
        // the focus leaves gets its release and doesn't stay pressed in the kestrin.
        for (const kt::KeyItem& item : t.keys.release_all())
            (void)t.send(kestrin_runtime::tile_input::Key{item.down ? 1 : 0, std::int32_t(item.code)});
    }
}

} // namespace

bool kestrin_tile_show(tab::KestrinView& view, std::uint64_t tab_id, app::Frame& frame, bool keys_to_tile,
                       KestrinTextures& textures) {
    kt::KestrinTile& t = kt::tile_of(view);
    const auto now = kt::Clock::now();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // At least one pixel each way, since ImGui doesn't accept an invisible button of zero size.
    const kt::Box tile{at.x, at.y, at.x + std::max(avail.x, 1.0F), at.y + std::max(avail.y, 1.0F)};

    t.drawn = true;
    t.is_focused_tile = keys_to_tile;
    // Only the frame in which focus arrives asks for the prompt's focus. Asking in each frame
    // would pull it back whenever the user moved on.
    if (t.is_focused_tile && !t.was_focused_tile && t.prompt) t.prompt->focus_request = true;
    t.was_focused_tile = t.is_focused_tile;
    CanvasGlTexture& texture = textures.of(tab_id);
    // Pumped before the state is looked at, so the branches below show what this call leaves
    // behind.
    t.pump(now, &texture, keys_to_tile);

    ImGui::PushID(fmt::format("kestrin-tile{}", t.tile_number).c_str());
    ImGui::InvisibleButton("##tile", {tile.width(), tile.height()});
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const bool over_tile = ImGui::IsItemHovered();
    // The button covers the whole tile and is submitted first, so without this it would keep the
    // mouse from the cards, strips and scroll bars placed over it.
    ImGui::SetItemAllowOverlap();
    ImGui::GetWindowDrawList()->AddRectFilled(box_lo(tile), box_hi(tile), view_col(app::current_theme_colors().surfaces.bg_deep));

    if (std::holds_alternative<kt::tile_state::Loading>(t.state)) {
        if (!t.load_error) {
            centered_note(tile, "loading…");
        } else if (message_card(tile, fmt::format("this kestrin didn't load: {}", *t.load_error),
                                CardButton{"try again", "read the folder again"}, t.tile_number,
                                keys_for_card(t, frame))) {
            // With the error gone the tile shows the loading note again while the queued reopen is
            // pending.
            t.load_error.reset();
            t.outbox.emplace_back(kt::outbox::Reopen{});
        }
    } else if (const auto* asking = std::get_if<kt::tile_state::Asking>(&t.state)) {
        const kt::ConsentAsk ask = *asking->ask;
        permission_card(t, tile, ask, CardMode::FirstRun, frame, now);
    } else if (const auto* declined = std::get_if<kt::tile_state::Declined>(&t.state)) {
        if (message_card(tile, fmt::format("{} isn't running — you said not now.", t.display_name(now)),
                         CardButton{"review", "see what it asks for again"}, t.tile_number, keys_for_card(t, frame))) {
            base::log::debug("tallowin::kestrin::view", "kestrins :: {} shows what it asks for again", t.name);
            // `declined` points into t.state. The new Asking value is built from its ask before
            // the assignment replaces the old state, and `declined` must not be used after that.
            t.state = kt::tile_state::Asking{declined->ask};
        }
    } else if (const auto* refused = std::get_if<kt::tile_state::Refused>(&t.state)) {
        (void)message_card(tile, fmt::format("{} won't run here: {}", t.display_name(now), refused->reason),
                           std::nullopt, t.tile_number);
    } else {
        granted_tile_ui(t, tile, over_tile, keys_to_tile, frame, texture, now);
    }
    ImGui::PopID();

    view.title = t.display_name(now);
    // Read and cleared in one step, so one interaction marks the view active once.
    if (std::exchange(t.interacted, false)) view.activity = true;
    return clicked;
}

} // namespace tallowin::views::kestrin_tile
