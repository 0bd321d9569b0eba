/*
 * Runs one frame of a draggable figure floating over an area. presence_view_ui sizes the face,
 * finds it a clear spot, loads its avatar when needed, and draws figure and marks in one bare
 * window before the bubbles, card and talk box get their turn. What lasts between frames lives in
 * Presence; PresenceOutcome carries commands and the next repaint time back to the caller.
 * Animated pieces report when they next change, and keep_sooner folds those times into one.
 * Widgets queue actions, which are applied at the end of the frame.
 */
#include "views/presence/presence_view.hpp"

#include "daemon/face/presets.hpp"
#include "daemon/face/wispet.hpp"
#include "ui/fonts.hpp"
#include "ui/theme_colors.hpp"
#include "views/daemon/face_painter.hpp"
#include "views/presence/paint.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tallowin::views::presence_view {
namespace {

using daemon::face::PremulColor;
using std::chrono::milliseconds;
namespace wispet = daemon::wispet;

constexpr float kMinSide = 48, kMaxSide = 288;
constexpr std::string_view kGlyphText = "\u25d5\u203f\u25d5";
constexpr const char* kFaceLayer = "##tallowin-presence-face";
constexpr const char* kFaceMenu = "##tallowin-face-menu";

bool finite(const Box& b) {
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
}

// A start later than now counts as age zero, which also keeps the unsigned cast in draw_figure
// from wrapping.
milliseconds since(Mono from, Mono now) {
    return now > from ? std::chrono::duration_cast<milliseconds>(now - from) : milliseconds(0);
}

// An empty value means no change is expected: 40 ms against 25 ms gives 25, and an empty other
// leaves due alone.
void keep_sooner(std::optional<milliseconds>& due, std::optional<milliseconds> other) {
    if (other && (!due || *other < *due)) due = other;
}

// Tries the sources in order: the wispet flag, the user's own file, the fallback or "glyph"
// preset, then the plain glyph, which needs no loading. The wispet starts with a null animation,
// so the first draw picks one and sets its start time.
presence::AvatarSlot build_avatar(const PresenceFrame& frame) {
    if (frame.wispet) return presence::WispetFace{nullptr, frame.mono};
    if (auto own = daemon::Avatar::load_file(frame.daemon_dir / daemon::presets::kAvatarFile)) return std::move(*own);
    const auto* preset = frame.fallback_face ? frame.fallback_face : daemon::presets::find("glyph");
    if (preset)
        if (auto built = preset->to_avatar()) return std::move(*built);
    return presence::GlyphFace{};
}

// A wide faint ellipse under a narrow darker one gives a soft edge; at side 144 the horizontal
// radii are about 47.5 and 33.
void draw_shadow(ImDrawList& dl, float cx, float y, float side) {
    ellipse_filled(dl, cx, y, 0.66f * side / 2, 5, IM_COL32(0, 0, 0, 46));
    ellipse_filled(dl, cx, y, 0.46f * side / 2, 3.5f, IM_COL32(0, 0, 0, 70));
}

void draw_glyph_face(ImDrawList& dl, const Box& face, const app::ThemeColors& theme) {
    const ImU32 neon = straight_color(premul(theme.accents.neon));
    dl.AddRect({face.x0 + 8, face.y0 + 8}, {face.x1 - 8, face.y1 - 8}, neon, 3, 0, 2);
    constexpr float kSize = 16;
    ImFont* font = app::fonts::get(app::fonts::Family::Monospace, kSize);
    const ImVec2 size =
        font->CalcTextSizeA(kSize, FLT_MAX, 0, kGlyphText.data(), kGlyphText.data() + kGlyphText.size());
    dl.AddText(font, kSize, {(face.x0 + face.x1 - size.x) / 2, (face.y0 + face.y1 - size.y) / 2}, neon,
               kGlyphText.data(), kGlyphText.data() + kGlyphText.size());
}

// The figure; when it next changes by itself.
std::optional<milliseconds> draw_figure(Presence& p, ImDrawList& dl, daemon::face::Painter& painter, const Box& face,
                                        std::string_view mood, Mono now, const app::ThemeColors& theme) {
    const daemon::face::PaintRect rect{face.x0, face.y0, face.x1, face.y1};
    if (auto* w = std::get_if<presence::WispetFace>(&p.avatar)) {
        const auto& anim = wispet::anim_for(mood);
        // Animations are told apart by address, so a new mood that maps to the one already playing
        // does not restart it.
        if (w->anim != &anim) {
            w->anim = &anim;
            w->started = now;
        }
        const auto shown = wispet::frame_at(anim, static_cast<std::uint64_t>(since(w->started, now).count()));
        if (shown.frame) wispet::draw_frame(painter, rect, *shown.frame);
        return shown.due;
    }
    if (auto* avatar = std::get_if<daemon::Avatar>(&p.avatar)) {
        avatar->set_mood(mood, now);
        return avatar->play(painter, rect, now);
    }
    draw_glyph_face(dl, face, theme);
    return std::nullopt;
}

bool card_wanted(const Presence& p, bool face_hovered, bool dragging) {
    if (dragging || p.talk_open) return false;
    if (face_hovered) return true;
    if (!p.card_rect) return false;
    const ImVec2 m = ImGui::GetIO().MousePos;
    const Box& r = *p.card_rect;
    // card_rect comes from an earlier frame. The 6-point margin keeps the card up while the
    // pointer is on it or just outside.
    return m.x >= r.x0 - 6 && m.x <= r.x1 + 6 && m.y >= r.y0 - 6 && m.y <= r.y1 + 6;
}

} // namespace

float face_side(float face_size, float ui_scale) {
    // std::clamp lets NaN through, so non-finite input is replaced first. A size of 400 at scale 2
    // gives 288 * 1.6 = 460.8.
    const float size = std::isfinite(face_size) ? face_size : kDefaultFaceSize;
    const float scale = std::isfinite(ui_scale) ? std::clamp(ui_scale, 0.8f, 1.6f) : 1.0f;
    return std::clamp(size, kMinSide, kMaxSide) * scale;
}

presence::FacePos clamp_face_center(presence::FacePos c, const Box& area, float side) {
    const auto axis = [&](float v, float lo, float hi) {
        const float low = lo + side / 2;
        // std::clamp needs low <= high. When the area is narrower than the face, both become the
        // low bound: for 0..100 and side 144, the centre is 72.
        const float high = std::max(hi - side / 2, low);
        return std::clamp(v, low, high);
    };
    return {axis(c.x, area.x0, area.x1), axis(c.y, area.y0, area.y1)};
}

namespace {

bool overlaps(presence::FacePos c, float half, const Box& b) {
    // The comparisons are strict, so a face that merely touches a box counts as clear.
    return c.x - half < b.x1 && c.x + half > b.x0 && c.y - half < b.y1 && c.y + half > b.y0;
}

// The place nearest `c` for a face of `side` inside `area` and clear of every
// box: where it stands, or just beside one of the boxes.
std::optional<presence::FacePos> clear_place(presence::FacePos c, const Box& area, float side,
                                             std::span<const Box> clear) {
    constexpr float kGap = 8;
    const float half = side / 2;
    // The asked place has distance zero, so it wins whenever it is clear. Each box then adds four
    // places, 8 points off its edges.
    std::vector<presence::FacePos> tries{c};
    for (const Box& b : clear) {
        tries.push_back({c.x, b.y0 - kGap - half});
        tries.push_back({c.x, b.y1 + kGap + half});
        tries.push_back({b.x0 - kGap - half, c.y});
        tries.push_back({b.x1 + kGap + half, c.y});
    }
    std::optional<presence::FacePos> best;
    float best_distance = 0;
    for (presence::FacePos t : tries) {
        // Clamping can push a place back onto the box it was meant to avoid, so the overlap test
        // has to come after it.
        t = clamp_face_center(t, area, side);
        // Fails where the clamp could not fit the face, because the area is smaller than it.
        if (t.x - half < area.x0 || t.x + half > area.x1 || t.y - half < area.y0 || t.y + half > area.y1) continue;
        if (std::ranges::any_of(clear, [&](const Box& b) { return overlaps(t, half, b); })) continue;
        const float d = std::hypot(t.x - c.x, t.y - c.y);
        // On equal distances the earlier candidate stays, which keeps the choice stable.
        if (!best || d < best_distance) best = t, best_distance = d;
    }
    return best;
}

} // namespace

std::optional<FacePlace> place_face_clear(presence::FacePos c, const Box& area, float side, float least,
                                          std::span<const Box> clear) {
    // From side 144 down to least 48 the sizes tried are 144, 108, 81, 60.75 and 48. The centre is
    // clamped afresh each time, as a smaller face may stand nearer the edge.
    for (float s = side;; s = std::max(least, s * 0.75f)) {
        if (const auto at = clear_place(clamp_face_center(c, area, s), area, s, clear)) return FacePlace{*at, s};
        // Tested after the attempt, so the least size gets its try as well.
        if (!(s > least)) return std::nullopt;
    }
}

std::string_view mood_word(const Presence& p) {
    // A pulse outranks the activity, so an expired one must be cleared before this is called.
    if (p.pulse) return presence::pulse_word(p.pulse->kind);
    switch (p.activity) {
    case 1:
        return "thinking";
    case 2:
        return "listening";
    case 3:
        return "speaking";
    default:
        return p.talk_open ? "listening" : "idle";
    }
}

std::optional<milliseconds> pulse_next_tick(const presence::Pulse& pulse, Mono now) {
    const auto age = since(pulse.start, now);
    if (age >= presence::pulse_lifetime(pulse.kind)) return std::nullopt;
    // Matches the 125 ms phases draw_marks uses. An age of 130 gives 120, and an age of exactly
    // 250 gives 125, never zero.
    return milliseconds((age.count() / 125 + 1) * 125 - age.count());
}

void draw_mark(daemon::face::Painter& painter, float x, float y, float px, std::span<const std::string_view> rows,
               PremulColor color, PremulColor shade) {
    if (!std::isfinite(px) || px <= 0) return;
    // The outline fades along with the mark it surrounds.
    const PremulColor outline = scaled(shade, static_cast<float>(color.a) / 255.0f);
    const auto cells = [&](auto paint) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::size_t c = 0;
            for (const char ch : rows[r]) {
                if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80) continue; // one column per character
                if (ch == '#') paint(static_cast<float>(c), static_cast<float>(r));
                ++c;
            }
        }
    };
    // Each outline square spans three by three cells, so all of them go down before any fill;
    // otherwise they would cover neighbouring cells.
    cells([&](float c, float r) {
        painter.fill_rect({x + (c - 1) * px, y + (r - 1) * px, x + (c + 2) * px, y + (r + 2) * px}, outline);
    });
    cells([&](float c, float r) {
        painter.fill_rect({x + c * px, y + r * px, x + (c + 1) * px, y + (r + 1) * px}, color);
    });
}

float mark_cell(const Presence& p, float side, float pixels_per_point) {
    float w = 24;
    if (const auto* avatar = std::get_if<daemon::Avatar>(&p.avatar)) w = std::max<float>(1, avatar->document().width);
    const float ppp = std::max(pixels_per_point, 0.25f);
    // Flooring in device pixels keeps cells even: side 100 at 1.5 pixels per point over 24 columns
    // gives 6 pixels, or 4 points.
    return std::max(std::floor(side * ppp / w) / ppp, 2.0f);
}

void draw_marks(const Presence& p, daemon::face::Painter& painter, const Box& face, float px, Mono now,
                const app::ThemeColors& theme) {
    const PremulColor shade = premul(theme.surfaces.bg_deep);
    const float x0 = face.x0, y0 = face.y0, x1 = face.x1;
    // A speaking pulse has no marks of its own and falls through to the bang; the other pulses
    // return before it.
    if (p.pulse && p.pulse->kind != presence::Pulse::Speaking) {
        const auto age = since(p.pulse->start, now);
        const auto life = presence::pulse_lifetime(p.pulse->kind);
        // Strength falls from 1 to 0.4 over the pulse's life, passing 0.7 halfway.
        const float f = 1 - 0.6f * std::min(1.0f, static_cast<float>(age.count()) / static_cast<float>(life.count()));
        const auto phase = age.count() / 125;
        if (p.pulse->kind == presence::Pulse::Celebrating) {
            const PremulColor star = scaled(premul(theme.accents.amber), f);
            if (phase % 2 == 0) {
                draw_mark(painter, x0 - 2 * px, y0 - 2 * px, px, kStarMark, star, shade);
                draw_mark(painter, x0 - 3 * px, y0 + 14 * px, px, kStarMark, star, shade);
            } else {
                draw_mark(painter, x0 + 20 * px, y0 - 3 * px, px, kStarMark, star, shade);
                draw_mark(painter, x0 + 21 * px, y0 + 15 * px, px, kStarMark, star, shade);
            }
        } else {
            const PremulColor plus = scaled(premul(theme.accents.neon), f);
            const std::array<std::array<float, 2>, 3> spots = {
                {{x0 + px, y0 + 16 * px}, {x0 + 17 * px, y0 + 4 * px}, {x0 + 19 * px, y0 + 18 * px}}};
            // Which two of the three show, by phase: B and C, A and B, A and C.
            constexpr std::array<std::array<bool, 3>, 3> kShown = {
                {{false, true, true}, {true, true, false}, {true, false, true}}};
            for (std::size_t i = 0; i < 3; ++i)
                if (kShown[static_cast<std::size_t>(phase % 3)][i])
                    draw_mark(painter, spots[i][0], spots[i][1], px, kPlusMark, plus, shade);
        }
        return;
    }
    if (std::ranges::any_of(p.waiting, [](const auto& w) { return !w.seen; }))
        draw_mark(painter, x1 - 2 * px, y0 - 3 * px, px, kBangMark, premul(theme.accents.magenta), shade);
}

PresenceOutcome presence_view_ui(Presence& p, const PresenceFrame& frame) {
    PresenceOutcome out;
    const Box& area = frame.area;
    if (!finite(area)) return out;
    float side = face_side(frame.face_size, frame.ui_scale);
    const float width = area.x1 - area.x0, height = area.y1 - area.y0;
    // Also guarantees a positive width and height for the divisions in the drag code.
    if (!(width > side) || !(height > side)) return out;

    // Positions are fractions of the area, so the face keeps its relative place when the area is
    // resized.
    const presence::FacePos at = p.pos.value_or(presence::FacePos{0.94f, 0.86f});
    // The spot found is not written back to p.pos, so a face that stepped aside returns once its
    // own place is clear.
    const auto place = place_face_clear({area.x0 + width * at.x, area.y0 + height * at.y}, area, side,
                                        std::min(side, face_side(kMinSide, frame.ui_scale)), frame.keep_clear);
    // Nowhere clear of what the user types: the face waits out of sight.
    if (!place) return out;
    const presence::FacePos centre = place->centre;
    side = place->side;
    const Box face{centre.x - side / 2, centre.y - side / 2, centre.x + side / 2, centre.y + side / 2};
    const Mono now = frame.mono;

    if (p.pulse && since(p.pulse->start, now) >= presence::pulse_lifetime(p.pulse->kind)) p.pulse.reset();
    // Building may read a file, so it happens only while nothing is loaded or when the wispet
    // setting flips.
    if (std::holds_alternative<presence::NotLoaded>(p.avatar) || frame.wispet != p.wispet_was_on) {
        p.wispet_was_on = frame.wispet;
        p.avatar = presence::NotLoaded{}; // the old figure goes before the new one loads
        p.avatar = build_avatar(frame);
    }

    const app::ThemeColors theme = app::current_theme_colors();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Copied before LayerStyle changes them, since style refers to the live values.
    const ImVec2 menu_padding = style.WindowPadding, menu_least = style.WindowMinSize;
    std::vector<PresenceAction> actions;
    ImGui::SetNextWindowPos({face.x0, face.y0}, ImGuiCond_Always);
    ImGui::SetNextWindowSize({side, side}, ImGuiCond_Always);
    // Held in an optional so that it can end right after this window, before the later ones begin.
    std::optional<LayerStyle> bare(std::in_place);
    ImGuiWindowFlags flags = kLayerFlags;
    if (frame.dimmed) flags |= ImGuiWindowFlags_NoInputs;
    ImGui::Begin(kFaceLayer, nullptr, flags);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Marks where this frame's drawing starts, so dimming leaves earlier vertices alone.
    const int first_vertex = dl.VtxBuffer.Size;
    const bool pressed = ImGui::InvisibleButton("##face", {side, side});
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const bool released = ImGui::IsItemDeactivated();
    const std::string_view mood = mood_word(p);
    draw_shadow(dl, centre.x, face.y1 - 2, side);
    ImGuiFacePainter painter(dl, ImGui::GetIO().DisplayFramebufferScale.x);
    std::optional<milliseconds> due = draw_figure(p, dl, painter, face, mood, now, theme);
    draw_marks(p, painter, face, mark_cell(p, side, painter.pixels_per_point()), now, theme);
    if (frame.dimmed) scale_alpha(dl, first_vertex, kDimmedOpacity);
    // Asks about the last item submitted, which has to be the ##face button; an item added above
    // would take over the right click.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup(kFaceMenu);
    bool menu_open = false;
    if (!frame.dimmed) {
        // The menu is a window of its own: it gets back the padding the layer dropped.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, menu_padding);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, menu_least);
        if (ImGui::BeginPopup(kFaceMenu)) {
            menu_open = true;
            face_menu_ui(actions);
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar(2);
    }
    ImGui::End();
    bare.reset();

    // Runs last on both paths that reach it, after every piece has had the chance to bring due
    // forward.
    const auto schedule = [&] {
        if (p.pulse) keep_sooner(due, pulse_next_tick(*p.pulse, now));
        if (due) out.repaint_after = std::max(*due, kMinRepaint);
    };
    if (frame.dimmed) {
        // talk_was_open is left as it is, so the bubbles' restart below happens on the first
        // undimmed frame.
        p.talk_open = false;
        p.talk_typing = false;
        p.card_rect.reset();
        schedule();
        return out;
    }

    const ImGuiIO& io = ImGui::GetIO();
    const float threshold = io.MouseDragThreshold;
    // The distance is the largest since the press, so it still tells a drag from a click on the
    // release frame.
    const bool moved = io.MouseDragMaxDistanceSqr[0] >= threshold * threshold;
    const bool dragging = active && moved && ImGui::IsMouseDown(0);
    if (dragging) {
        // Moves from where the face stands now, not from p.pos. In an area 0..1000, a centre at
        // 500 moved by 20 is stored as 0.52.
        const presence::FacePos next =
            clamp_face_center({centre.x + io.MouseDelta.x, centre.y + io.MouseDelta.y}, area, side);
        p.pos = presence::FacePos{(next.x - area.x0) / width, (next.y - area.y0) / height};
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    } else if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (released && moved) {
        // Set once when the drag ends, not on each frame of it.
        p.dirty = true;
    } else if (pressed && !moved) {
        p.talk_open = !p.talk_open;
        p.talk_focus = p.talk_open;
    }

    // Bubbles are not run while the talk box is open, so their time starts over when it closes;
    // quiet ones keep theirs.
    if (p.talk_was_open && !p.talk_open)
        for (auto& b : p.bubbles)
            if (b.kind != presence::BubbleKind::Quiet) b.shown_at = now;
    p.talk_was_open = p.talk_open;
    const bool right_half = centre.x > (area.x0 + area.x1) / 2;
    if (!p.talk_open)
        keep_sooner(due, presence_bubble_ui(p, face, area, right_half, out.commands, now, frame.ui_scale));

    // Clearing the rectangle when no card is drawn stops its old place from counting as hovered.
    if (!menu_open && card_wanted(p, hovered, dragging))
        presence_card_ui(p, face, right_half, frame, actions);
    else
        p.card_rect.reset();
    if (p.talk_open)
        keep_sooner(due, presence_talk_window(p, face, area, right_half, frame, out.commands));
    else
        p.talk_typing = false;

    // The talk box has had its turn by now, so a Talk action shows from the next frame on.
    for (auto& a : actions) {
        switch (a.kind) {
        case PresenceAction::Kind::Talk:
            p.talk_open = true;
            p.talk_focus = true;
            break;
        case PresenceAction::Kind::Command:
            out.commands.push_back(std::move(a.command));
            break;
        case PresenceAction::Kind::Hush:
            p.hush(a.key, frame.now);
            break;
        }
    }
    schedule();
    return out;
}

} // namespace tallowin::views::presence_view
