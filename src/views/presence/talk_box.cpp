// The talk box beside the floating face: the newest lines of the
// conversation with their consent buttons, and a field to type in.

#include "daemon/notices.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/presence/paint.hpp"
#include "views/presence/presence_view.hpp"

#include "base/text.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>

namespace tallowin::views::presence_view {
namespace {

using std::chrono::milliseconds;

// The name identifies the box across frames, and the test helpers find the window by this same
// string, so a change here has to be made there too.
constexpr const char* kTalkLayer = "##tallowin-presence-talk";
// This label is hashed twice, by the input itself and by presence_talk_window when it looks up the
// field's ID, so both must happen at the same level of the ID stack.
constexpr const char* kField = "##tallowin-talk-field";
// kMostLines is a height, not a number of lines, and lines_area multiplies it by the UI scale. The
// distance from the face is used unscaled.
constexpr float kMargin = 10, kBoxFromFace = 12, kMostLines = 240;

// The text is measured at the scaled font size and 16 scaled units are added; the header subtracts
// the result from the right edge to place its labels.
float label_width(std::string_view label, float size) {
    const float s = app::style::ui_scale();
    return ui::text_width(app::style::proportional(size), size * s, ui::shown(label)) + 16 * s;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast through unsigned char matters because tolower is undefined for negative values,
    // which the bytes of non-ASCII UTF-8 text are where char is signed.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Passing false turns key repeat off, so a key held down counts once.
bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// The lines in a scroll area that grows with them up to its limit and
// follows the newest line while it sits at the bottom.
void lines_area(const presence::TalkView& view, float width, std::optional<Decision>& decision) {
    // Fetched before BeginChild, because inside the child the call would return the child's own
    // storage.
    ImGuiStorage& kept = *ImGui::GetStateStorage();
    const ImGuiID height_key = ImGui::GetID("##lines-height");
    const ImGuiID newest_key = ImGui::GetID("##lines-newest");
    const float most = kMostLines * app::style::ui_scale();
    // The height comes from the frame before, so the first frame shows an area one unit high. The
    // lower bound is 1 because BeginChild takes 0 as "fill the space that is left". At scale 1,
    // content of 90 gives 90 and content of 600 gives 240.
    const float known = kept.GetFloat(height_key, 0);
    ImGui::BeginChild("##tallowin-talk-lines", {width, std::clamp(known, 1.0f, most)}, false);
    // The scroll limit still reflects the earlier content here, so this tells whether the user was
    // at the bottom before this frame's lines came in. One unit of slack absorbs rounding.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
    presence_message_list_ui(view.lines, ImGui::GetContentRegionAvail().x, decision, view.activity == 1);
    // The cursor stands one item spacing below the last item, which is not part of the content.
    const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    const int newest = view.lines.empty() ? 0 : static_cast<int>(ImGui::GetID(view.lines.back().id.c_str()));
    // A different last line brings the view down even when the user has scrolled up; a last line
    // that merely grows does so only from the bottom.
    if (at_bottom || newest != kept.GetInt(newest_key, 0)) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    kept.SetFloat(height_key, content);
    kept.SetInt(newest_key, newest);
}

} // namespace

// An area 1000 wide gives 360 and one 300 wide gives 280. One 150 wide gives 200, so the box can
// be wider than a very narrow area.
float talk_content_width(const Box& area) { return std::max(std::min(area.x1 - area.x0 - 20, 360.0f), 200.0f); }

// The box stands on the side of the face towards the middle, its bottom level with the face's. A
// face at {856, 616, 1000, 760} in the right half and a box of 382 by 160 give x = 856 - 382 - 12
// = 462 and y = 760 - 160 = 600.
presence::FacePos talk_origin(const Box& face, const Box& area, bool right_half, std::array<float, 2> size) {
    const float x = right_half ? face.x0 - size[0] - kBoxFromFace : face.x1 + kBoxFromFace;
    const float y = face.y1 - size[1];
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a box larger than the area is pinned to its top left.
    return {std::clamp(x, area.x0, std::max(area.x1 - size[0], area.x0)),
            std::clamp(y, area.y0, std::max(area.y1 - size[1], area.y0))};
}

// Draws into the current window and edits the talk fields of p, but leaves closing, sending and
// deciding to the caller through TalkResult. Requests that concern the rest of the app go into
// commands.
TalkResult presence_talk_ui(Presence& p, float width, const PresenceFrame& frame,
                            std::vector<PresenceCommand>& commands) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = app::style::ui_scale();
    const bool running = frame.daemon_running();
    TalkResult out;

    const float left = ImGui::GetCursorPosX();
    // An item of no height and full width keeps the auto-sized window at this width even when its
    // text is short.
    ImGui::Dummy({width, 0});
    ui::text_label(theme.accents.neon, "// " + lower(frame.name), 12);
    // The labels are laid out from the right edge inwards: "close" first, then, with a running
    // Daemon, the tile label to its left.
    float right = left + width - label_width("close", 11);
    ImGui::SameLine(right);
    if (ui::shortcut_label("close", "close (esc)", 11).clicked) out.close = true;
    if (running) {
        right -= label_width("open in a tile", 11) + 4 * s;
        ImGui::SameLine(right);
        if (ui::shortcut_label("open in a tile", "the whole conversation, in a tile (\u2318E)", 11).clicked) {
            commands.push_back({PresenceCommand::Kind::OpenConversation, {}});
            out.close = true;
        }
    }
    ImGui::Dummy({0, 4 * s});

    if (!running) {
        ui::text_label(theme.text.fg_bright, daemon::notice_text(p.notice_counter, daemon::notice::TurnedOff{}), 12,
                       width);
        ImGui::Dummy({0, 6 * s});
        if (ui::shortcut_label("Turn it on", "start the Daemon so it can talk", 12).clicked)
            commands.push_back({PresenceCommand::Kind::TurnDaemonOn, {}});
        // No field holds the keyboard; a focus asked for waits for the Daemon.
        p.talk_typing = false;
        return out;
    }

    // A Daemon without a view yet yields an empty one, so the field below can still be used.
    const presence::TalkView view = frame.daemon->talk_view().value_or(presence::TalkView{});
    lines_area(view, width, out.decision);
    if (view.warning) ui::text_label(theme.accents.danger, "\u26a0 " + *view.warning, 12, width);
    ImGui::Dummy({0, 6 * s});

    // Asked again until the field has the keyboard, which takes a frame:
    // meanwhile it counts as having it, so the tiles do not take the keys.
    if (p.talk_focus) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    // The field's own Escape puts back the text it had when it took the
    // keyboard; what the user typed since is kept instead.
    const std::string before = p.talk_text;
    // The input edits the text held in p directly, so a half-typed line outlives the closing of
    // the box.
    ImGui::InputTextWithHint(kField, "say something\u2026", &p.talk_text);
    // These two queries refer to the last item submitted, so they must directly follow the input.
    const bool active = ImGui::IsItemActive();
    const bool let_go = ImGui::IsItemDeactivated();
    if (active) p.talk_focus = false;
    // A single-line input lets go of the keyboard on Enter. Requiring both tells it apart from a
    // click elsewhere and from an Enter meant for something else.
    const bool enter = let_go && (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter));
    if ((active || let_go) && pressed(ImGuiKey_Escape)) {
        p.talk_text = before;
        out.close = true;
    } else if (enter) {
        // The field is emptied even when it held nothing but blanks, which are not sent; any other
        // line goes out as typed, with its outer blanks.
        std::string taken = std::exchange(p.talk_text, {});
        if (!base::trim(taken).empty()) out.line = std::move(taken);
        p.talk_focus = true; // the user goes on typing
    }
    // On the frame of an Enter the field is no longer active, yet typing stays true so that the
    // next key is not taken by a tile.
    p.talk_typing = enter || active || p.talk_focus;
    return out;
}

// Places the box by its last measured size, draws it, then acts on what the user asked for. The
// result is a zero delay when the size has changed and empty otherwise.
std::optional<milliseconds> presence_talk_window(Presence& p, const Box& face, const Box& area, bool right_half,
                                                 const PresenceFrame& frame,
                                                 std::vector<PresenceCommand>& commands) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float w = talk_content_width(area);
    // Until a first measurement exists the size is a guess: 382 by 160 for a content width of 360.
    const std::array<float, 2> size = p.talk_size.value_or(std::array<float, 2>{w + 22, 160});
    const presence::FacePos at = talk_origin(face, area, right_half, size);
    ImGui::SetNextWindowPos({at.x, at.y}, ImGuiCond_Always);
    TalkResult result;
    ImGuiID field = 0;
    ImVec2 measured;
    {
        // The block keeps the style object alive until after End.
        const FramedStyle framed(theme.surfaces.bg_modal, theme.accents.neon, kMargin);
        ImGui::Begin(kTalkLayer, nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
        result = presence_talk_ui(p, w, frame, commands);
        // IDs depend on the current window, so the field's ID has to be taken before End.
        field = ImGui::GetID(kField);
        measured = ImGui::GetWindowSize();
        ImGui::End();
    }

    std::optional<milliseconds> due;
    const std::array<float, 2> now_size{measured.x, measured.y};
    // Once two frames measure the same size no further frame is asked for, so a box at rest causes
    // no repainting.
    if (p.talk_size != now_size) {
        p.talk_size = now_size;
        due = milliseconds(0); // the next frame places the box by its real size
    }
    if (frame.daemon_running()) {
        if (result.line) {
            frame.daemon->send_line(*result.line);
            p.pulse = presence::Pulse{frame.mono, presence::Pulse::Speaking};
        }
        if (result.decision) frame.daemon->decide(result.decision->line_id, result.decision->action_id);
    }
    // This comes after the drawing, which may have set talk_typing in this same frame.
    if (result.close) {
        p.talk_open = false;
        p.talk_typing = false;
        // The keyboard is released only if the field holds it, so another active widget keeps its
        // own.
        if (ImGui::GetActiveID() == field) ImGui::ClearActiveID();
    }
    return due;
}

} // namespace tallowin::views::presence_view
