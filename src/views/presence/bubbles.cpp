// The speech bubbles beside the floating face, and the card's frame.

#include "ui/fonts.hpp"
#include "ui/theme_colors.hpp"
#include "views/daemon/face_painter.hpp"
#include "views/presence/paint.hpp"
#include "views/presence/presence_view.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace tallowin::views::presence_view {
namespace {

using presence::Bubble;
using presence::BubbleKind;
using presence::BubbleTarget;
using std::chrono::milliseconds;

// kTailIn is how far the tail's centre stands in from the box's side edge.
constexpr float kWrap = 260, kPadX = 9, kPadY = 6, kGap = 6, kFromFace = 10, kTailIn = 18;
constexpr auto kFade = milliseconds(300);
constexpr auto kFadeFrame = milliseconds(33);
constexpr float kCardMargin = 10;
constexpr const char* kNearLayer = "##tallowin-presence-bubble-near";
constexpr const char* kFarLayer = "##tallowin-presence-bubble-far";

// Never negative: a bubble stamped later than now counts as new, and one at or past its ttl has
// zero left. The fade computed from this therefore stays within 0 and 1.
std::chrono::nanoseconds remaining(const Bubble& b, Mono now) {
    const auto age = now > b.shown_at ? now - b.shown_at : std::chrono::nanoseconds(0);
    return age >= b.ttl ? std::chrono::nanoseconds(0) : b.ttl - age;
}

app::Rgba border_of(BubbleKind kind, const app::ThemeColors& theme) {
    switch (kind) {
    case BubbleKind::Speech:
        return theme.accents.neon;
    case BubbleKind::Nudge:
        return theme.accents.magenta;
    case BubbleKind::Quiet:
        break;
    }
    return theme.borders.idle;
}

ImU32 col(app::Rgba c) { return straight_color(premul(c)); }

// One bubble's layer: its box, tail and text; whether it is hovered and clicked.
std::pair<bool, bool> bubble_layer(const Bubble& b, const Box& box, bool nearest, bool above, bool right_half,
                                   ImFont* font, float size, float fade, const app::ThemeColors& theme) {
    ImGui::SetNextWindowPos({box.x0, box.y0}, ImGuiCond_Always);
    ImGui::SetNextWindowSize({box.x1 - box.x0, box.y1 - box.y0}, ImGuiCond_Always);
    // A named local, so it lives until after End; an unnamed temporary would be gone before Begin.
    const LayerStyle bare;
    // Two layers, the nearest and the other, serve every bubble (one per
    // bubble would be kept by the toolkit long after the bubble went); the
    // button inside is the bubble's own, so a press on one bubble is never
    // taken as a click on the next one to stand there.
    ImGui::Begin(nearest ? kNearLayer : kFarLayer, nullptr, kLayerFlags);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Marks where this bubble's vertices start, so that the fade below scales these and nothing
    // drawn earlier in the list.
    const int first = dl.VtxBuffer.Size;
    const bool clicked =
        ImGui::InvisibleButton(fmt::format("##bubble-{}", b.id).c_str(), {box.x1 - box.x0, box.y1 - box.y0});
    const bool hovered = ImGui::IsItemHovered();
    const ImU32 fill = col(theme.surfaces.bg_modal);
    const ImU32 border = col(border_of(b.kind, theme));
    dl.AddRectFilled({box.x0, box.y0}, {box.x1, box.y1}, fill, 3);
    // The half-point inset centres the one-point stroke on whole pixels, which keeps the border
    // crisp at 1:1 scale.
    dl.AddRect({box.x0 + 0.5f, box.y0 + 0.5f}, {box.x1 - 0.5f, box.y1 - 0.5f}, border, 3, 0, 1);
    // Only the bubble next to the face has a tail, 12 points wide at the base, on the side that
    // faces it.
    if (nearest) {
        const float x = right_half ? box.x1 - kTailIn : box.x0 + kTailIn;
        const float y = above ? box.y1 - 0.5f : box.y0 + 0.5f;
        const ImVec2 tip{x, above ? box.y1 + 7 : box.y0 - 7};
        dl.AddTriangleFilled({x - 6, y}, {x + 6, y}, tip, fill);
        dl.AddTriangle({x - 6, y}, {x + 6, y}, tip, border, 1);
        // Paints over the triangle's base line and the box border behind it, so the tail opens
        // into the box. It has to come after both outlines.
        dl.AddLine({x - 5, y}, {x + 5, y}, fill, 2);
    }
    dl.AddText(font, size, {box.x0 + kPadX, box.y0 + kPadY}, col(theme.text.fg_bright), b.text.data(),
               b.text.data() + b.text.size(), kWrap);
    // Has to follow the last draw call, since it only reaches vertices that already exist.
    if (fade < 1) scale_alpha(dl, first, fade);
    ImGui::End();
    return {hovered, clicked};
}

} // namespace

// Sizes come nearest bubble first, and the boxes are returned in the same order. The stack goes
// above the face if it all fits there, otherwise below, without a check of the room below. Two
// bubbles 30 high need 2 × 36 + 10 = 82 points: with the area's top at 0 and the face's at 100
// they go above, at 60–90 and 24–54; with the face's top at 80 they go below.
BubbleStack place_bubbles(const Box& face, const Box& area, bool right_half,
                          std::span<const std::array<float, 2>> sizes) {
    float total = 0;
    for (const auto& s : sizes)
        total += s[1] + kGap;
    BubbleStack stack;
    stack.above = area.y0 <= face.y0 - total - kFromFace;
    float edge = stack.above ? face.y0 - kFromFace : face.y1 + kFromFace;
    for (const auto& [w, h] : sizes) {
        float x = right_half ? face.x1 - w : face.x0;
        // The upper bound is raised to area.x0 because std::clamp requires low ≤ high. A bubble
        // wider than the area then starts at its left edge.
        x = std::clamp(x, area.x0, std::max(area.x1 - w, area.x0));
        if (stack.above) {
            stack.boxes.push_back({x, edge - h, x + w, edge});
            edge -= h + kGap;
        } else {
            stack.boxes.push_back({x, edge, x + w, edge + h});
            edge += h + kGap;
        }
    }
    return stack;
}

// Returns how long the caller may wait before the next frame is due, or nothing when no bubble is
// left to draw. Expired bubbles go first; hovers and clicks are gathered while drawing and applied
// afterwards, so the list does not change under the loop.
std::optional<milliseconds> presence_bubble_ui(Presence& p, const Box& face, const Box& area, bool right_half,
                                               std::vector<PresenceCommand>& commands, Mono now, float text_scale) {
    std::erase_if(p.bubbles, [&](const Bubble& b) { return now > b.shown_at && now - b.shown_at > b.ttl; });
    if (p.bubbles.empty()) return std::nullopt;

    // A zero, negative or non-finite scale counts as 1.
    const float size = 12 * (std::isfinite(text_scale) && text_scale > 0 ? text_scale : 1.0f);
    ImFont* font = app::fonts::get(app::fonts::Family::Monospace, size);
    const std::size_t shown = std::min<std::size_t>(2, p.bubbles.size());
    std::vector<std::uint64_t> ids;
    std::vector<std::array<float, 2>> sizes;
    for (std::size_t i = 0; i < shown; ++i) {
        // Walks back from the newest: with five bubbles, indexes 4 and 3 are shown, and index 4
        // stands nearest the face. Older ones are not drawn but still age.
        const Bubble& b = p.bubbles[p.bubbles.size() - 1 - i];
        // Font, size and wrap width must match those of the AddText call in bubble_layer, or the
        // text would not fit its box.
        const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, kWrap, b.text.data(), b.text.data() + b.text.size());
        ids.push_back(b.id);
        sizes.push_back({text.x + 2 * kPadX, text.y + 2 * kPadY});
    }
    const BubbleStack stack = place_bubbles(face, area, right_half, sizes);

    const app::ThemeColors theme = app::current_theme_colors();
    std::optional<milliseconds> due;
    std::vector<std::uint64_t> held;
    std::vector<std::pair<std::uint64_t, BubbleTarget>> clicks;
    for (std::size_t i = 0; i < shown; ++i) {
        // The lookup cannot fail: the ids were taken from this list and nothing is erased until
        // the loop is over.
        const auto at = std::ranges::find(p.bubbles, ids[i], &Bubble::id);
        const auto left = remaining(*at, now);
        // With 150 ms left the bubble is drawn at half strength.
        const float fade = left < kFade ? static_cast<float>(left.count()) /
                                              static_cast<float>(std::chrono::nanoseconds(kFade).count())
                                        : 1.0f;
        const auto [hovered, clicked] =
            bubble_layer(*at, stack.boxes[i], i == 0, stack.above, right_half, font, size, fade, theme);
        if (hovered) {
            held.push_back(at->id);
            if (at->target.kind != BubbleTarget::Kind::Nothing) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        // Copies the target, since the bubble itself is erased before the target is acted on.
        if (clicked) clicks.emplace_back(at->id, at->target);
        // Sleeps until the fade starts, then asks for a frame every 33 ms. With 2000 ms left the
        // wait is 1700 ms. Rounding up turns 0.2 ms into 1 ms; rounding down would give a wait of
        // zero.
        const auto next = left > kFade ? std::chrono::ceil<milliseconds>(left - kFade) : kFadeFrame;
        if (!due || next < *due) due = next;
    }
    // Hovering restarts the bubble's life, so it stays while the pointer rests on it and gets its
    // full ttl again afterwards.
    for (auto& b : p.bubbles)
        if (std::ranges::find(held, b.id) != held.end()) b.shown_at = now;
    // A click dismisses the bubble whatever its target. Opening the conversation is done directly
    // on the presence; the other targets are queued as commands for the caller.
    for (auto& [id, target] : clicks) {
        std::erase_if(p.bubbles, [&](const Bubble& b) { return b.id == id; });
        switch (target.kind) {
        case BubbleTarget::Kind::Conversation:
            p.talk_open = true;
            p.talk_focus = true;
            break;
        case BubbleTarget::Kind::PutIdleTilesAway:
            commands.push_back({PresenceCommand::Kind::PutIdleTilesAway, {}});
            break;
        case BubbleTarget::Kind::Nothing:
            break;
        case BubbleTarget::Kind::Topic:
            commands.push_back({PresenceCommand::Kind::ShowTile, std::move(target.key)});
            break;
        }
    }
    return due;
}

// The card opens to the left of a face in the right half and to the right of one in the left half.
// A left-half face spanning x 100–160 with its top at 200 puts the card at (170, 160).
presence::FacePos card_origin(const Box& face, bool right_half) {
    return {right_half ? face.x0 - (kCardWidth + 26) : face.x1 + 10, face.y0 - 40};
}

// A stopped daemon overrides whatever activity was last recorded, and an activity outside 1 to 3
// reads as "here".
std::string_view card_activity(const Presence& p, bool daemon_running) {
    if (!daemon_running) return "turned off";
    switch (p.activity) {
    case 1:
        return "thinking";
    case 2:
        return "listening";
    case 3:
        return "talking";
    default:
        return "here";
    }
}

void presence_card_ui(Presence& p, const Box& face, bool right_half, const PresenceFrame& frame,
                      std::vector<PresenceAction>& actions) {
    const app::ThemeColors theme = app::current_theme_colors();
    const presence::FacePos at = card_origin(face, right_half);
    const std::vector<CardRow> rows = card_rows(p);
    ImGui::SetNextWindowPos({at.x, at.y}, ImGuiCond_Always);
    ImVec2 pos, size;
    {
        const FramedStyle framed(theme.surfaces.bg_modal, theme.borders.idle, kCardMargin);
        // The bubbles' layer flags, but with a background, and sized by its contents.
        ImGui::Begin("##tallowin-presence-card", nullptr,
                     (kLayerFlags & ~ImGuiWindowFlags_NoBackground) | ImGuiWindowFlags_AlwaysAutoResize);
        face_card_ui(kCardWidth, frame.name, card_activity(p, frame.daemon_running()), rows, actions);
        // Position and size must be read before End, while the card is still the current window.
        pos = ImGui::GetWindowPos();
        size = ImGui::GetWindowSize();
        ImGui::End();
    }
    // ImGui applies auto-resizing at the next Begin, so when the rows change this rectangle
    // follows one frame later.
    p.card_rect = Box{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
}

} // namespace tallowin::views::presence_view
