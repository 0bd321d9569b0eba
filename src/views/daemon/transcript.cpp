/*
 * Draws the Daemon tile's message list and its composer. transcript walks the messages in a
 * scrolling child, leaves a gap for rows out of sight whose height it knows, and hands the others
 * to message_row, which stacks header, body, tools, consent box and buttons. composer runs the
 * editor and carries a request for the keyboard over several frames. Scroll position, row heights,
 * expanded bodies and typed text stay in TileState between frames, while submitted lines and
 * clicks for the Daemon go into TileOutcome.
 */
#include "views/daemon/transcript.hpp"

#include "daemon/tile/rows.hpp"
#include "ui/chat_editor.hpp"
#include "ui/dialog_keys.hpp"
#include "ui/fonts.hpp"
#include "ui/selectable_text.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tallowin::views::daemon_view {
namespace {

using daemon::ChatMessage;
using daemon::Speaker;
namespace rows = daemon::tile;

constexpr float kCollapsedHeight = 220.0f;
constexpr float kToolsTextSize = 11.0f;
constexpr float kButtonTextSize = 12.0f;
constexpr float kBodyTextSize = 13.0f;
constexpr float kConsentTextSize = 12.0f;

ImVec4 vec(app::Rgba c) { return ImGui::ColorConvertU32ToFloat4(app::style::to_imgui(c)); }

void wrapped(std::string_view text, app::Rgba color) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(color));
    // Position 0 wraps at the right edge of the content region. Both ends of the text are passed
    // below because a string_view need not end in a zero byte.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

app::Rgba daemon_ink(const app::ThemeColors& theme) {
    app::Rgba c = ui::lightened(theme.accents.neon, 0.35f);
    // Full opacity, whatever alpha the lightened colour carries.
    c.a = 255;
    return c;
}

app::Rgba body_ink(Speaker speaker, const app::ThemeColors& theme) {
    switch (speaker) {
    case Speaker::System: return theme.text.fg_muted;
    case Speaker::Tool: return theme.accents.cyan;
    // User and Daemon messages share this ink; their headers differ in label and colour.
    default: return theme.text.fg_bright;
    }
}

void message_header(const ChatMessage& m, std::string_view name, const app::ThemeColors& theme) {
    std::string label;
    app::Rgba color = theme.accents.neon;
    switch (m.speaker) {
    case Speaker::User: label = "you"; break;
    case Speaker::Daemon: label = std::string(name), color = daemon_ink(theme); break;
    case Speaker::System: label = "·", color = theme.text.fg_muted; break;
    case Speaker::Tool: label = "tool", color = theme.accents.cyan; break;
    }
    ui::colored(color, fmt::format("[{}]", label));
    ImGui::SameLine();
    ui::colored(theme.text.fg_ghost,
                rows::clock_text(std::chrono::time_point_cast<std::chrono::system_clock::duration>(m.at)));
    if (m.trigger) {
        ImGui::SameLine();
        ui::colored(theme.text.fg_ghost, fmt::format("· {}", *m.trigger));
    }
}

void body_tools(const ChatMessage& m, bool expanded, TileState& state, TileOutcome& outcome,
                const app::ThemeColors& theme) {
    ui::colored(theme.text.fg_ghost, rows::tools_label(expanded, rows::char_count(m.body), rows::line_count(m.body)));
    ImGui::SameLine();
    if (ui::shortcut_label("open in tab", "open this body in a viewer tab (no focus steal)", kToolsTextSize).clicked)
        outcome.body_command = BodyCommand{BodyCommand::Kind::OpenTab, m.id};
    ImGui::SameLine();
    if (ui::shortcut_label("save .md", "write this body to ~/Downloads/daemon-snippet-<ts>.md", kToolsTextSize)
            .clicked)
        outcome.body_command = BodyCommand{BodyCommand::Kind::Save, m.id};
    ImGui::SameLine();
    if (ui::shortcut_label(expanded ? "collapse" : "expand", "render the full body inline", kToolsTextSize).clicked) {
        // The body above was already drawn with the old setting, so the change shows in the next
        // frame. The height stored for this row carries the old flag too, no longer matches then,
        // and the row is measured again.
        if (expanded) state.expanded.erase(m.id);
        else state.expanded.insert(m.id);
    }
}

void consent_box(std::string_view consent, const app::ThemeColors& theme) {
    ImGui::Dummy({0, 4});
    // Taken before the indent, so the frame starts at the left edge while the text sits 8 points
    // in.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::Indent(8);
    ImGui::Dummy({0, 2});
    wrapped("what the buttons do, written by tallowin from the calls themselves, not by the Daemon",
            theme.accents.amber);
    ImGui::PushFont(app::style::proportional(kConsentTextSize));
    wrapped(consent, theme.text.fg_bright);
    ImGui::PopFont();
    ImGui::Unindent(8);
    const ImVec2 bottom = ImGui::GetCursorScreenPos();
    // Unindent has brought the cursor back to the x of top, so adding the width left gives the
    // right edge of the content region.
    const float right = top.x + ImGui::GetContentRegionAvail().x;
    // The outline comes last because its height is known only after the text has wrapped. It has
    // no fill, so it does not cover that text.
    ImGui::GetWindowDrawList()->AddRect(top, {right, bottom.y}, app::style::to_imgui(theme.accents.amber), 3.0f, 0, 1.0f);
    ImGui::Dummy({0, 2});
}

void action_buttons(const ChatMessage& m, std::string_view name, TileOutcome& outcome) {
    ImGui::Dummy({0, 4});
    for (std::size_t i = 0; i < m.actions.size(); ++i) {
        const auto& action = m.actions[i];
        if (i > 0) ImGui::SameLine();
        // The index keeps two buttons with the same text apart.
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = ui::shortcut_label(rows::action_button_text(action, m.resolved),
                                                rows::action_hover(action.kind, name), kButtonTextSize)
                                 .clicked;
        ImGui::PopID();
        // A resolved message still shows its buttons, but a click on one is dropped.
        if (clicked && !m.resolved) outcome.clicked_action = std::pair{m.id, action.id};
    }
}

void message_row(const ChatMessage& m, std::string_view name, TileState& state, TileOutcome& outcome,
                 const app::ThemeColors& theme) {
    // Labels such as "##body-text" and "save .md" repeat from row to row; the message id keeps
    // their ImGui ids apart.
    ImGui::PushID(m.id.c_str());
    message_header(m, name, theme);
    const bool long_body = rows::is_long_body(m.body);
    const bool expanded = state.expanded.contains(m.id);
    const app::Rgba ink = body_ink(m.speaker, theme);
    ImFont* font = app::style::proportional(kBodyTextSize);
    const float size = kBodyTextSize * app::style::ui_scale();
    if (long_body && !expanded) {
        ImGui::BeginChild(fmt::format("daemon_body_{}", m.id).c_str(), {0, kCollapsedHeight}, true);
        ui::selectable_text("##body-text", m.body, font, size, ink);
        ImGui::EndChild();
    } else {
        ui::selectable_text("##body-text", m.body, font, size, ink);
    }
    if (long_body) body_tools(m, expanded, state, outcome, theme);
    if (!m.consent.empty()) consent_box(m.consent, theme);
    if (!m.actions.empty()) action_buttons(m, name, outcome);
    ImGui::Dummy({0, 6});
    ImGui::PopID();
}

} // namespace

void transcript(std::span<const ChatMessage> messages, std::string_view display_name, TileState& state,
                TileOutcome& outcome, float bottom_reserve) {
    const app::ThemeColors theme = app::current_theme_colors();
    ImGui::BeginChild("##daemon-transcript", {0, -bottom_reserve}, false);
    // Position and maximum still reflect the content of the last frame, so a message that has just
    // arrived does not yet count as being scrolled away from the bottom.
    const float scroll = ImGui::GetScrollY();
    // The tolerance allows for rounding of the scroll position: set to 412 and found at 413 the
    // view still holds, while 420 means the user has moved it.
    const bool holding = state.auto_scroll && std::fabs(*state.auto_scroll - scroll) < 1.5f;
    const bool following = holding || scroll >= ImGui::GetScrollMaxY();
    std::optional<float> reply_top;
    std::string_view reply_id;
    // Heights are reused only for the same width, expanded flag, text size and font generation, as
    // each of these can change how a body wraps.
    const float width = ImGui::GetContentRegionAvail().x;
    // Heights measured under another atlas may belong to a stand-in font size.
    const std::uint64_t fonts = app::fonts::generation();
    const float text_size = kBodyTextSize * app::style::ui_scale();
    // Built anew in each frame, so heights of messages that have left the list disappear with the
    // old map.
    std::map<std::string, TileState::RowHeight, std::less<>> heights;
    for (const auto& m : messages) {
        const bool expanded = state.expanded.contains(m.id);
        const float top = ImGui::GetCursorPosY();
        // Later replies overwrite earlier ones, leaving the last one after the loop. This stands
        // before the skip below so that a reply out of sight counts too.
        if (m.speaker == Speaker::Daemon) {
            reply_top = top;
            reply_id = m.id;
        }
        // A row out of sight whose size is known takes its place unseen.
        if (const auto known = state.row_heights.find(m.id);
            known != state.row_heights.end() && known->second.width == width && known->second.expanded == expanded &&
            known->second.text_size == text_size && known->second.fonts == fonts) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            if (!ImGui::IsRectVisible(at, {at.x + width, at.y + known->second.height})) {
                // ImGui adds the item spacing after the Dummy, and the stored height already
                // includes it: 120 with a spacing of 4 needs a Dummy of 116 to advance by 120.
                ImGui::Dummy({width, std::max(0.0f, known->second.height - ImGui::GetStyle().ItemSpacing.y)});
                heights.insert(*known);
                continue;
            }
        }
        message_row(m, display_name, state, outcome, theme);
        heights.emplace(m.id, TileState::RowHeight{width, ImGui::GetCursorPosY() - top, expanded, text_size, fonts});
    }
    state.row_heights = std::move(heights);
    // Follow new messages while the view sits at the bottom (or where it put
    // itself), but not past a new reply's first line: the usage and tool lines
    // after it must not push it out of sight. Once the user scrolls on from
    // there the bottom is followed again. A column shorter than the view has
    // nothing to scroll.
    const float end = ImGui::GetCursorPosY();
    const float height = ImGui::GetWindowHeight();
    // Set again only where this function places the view on a reply, so a later match with the
    // scroll position means nobody has moved it.
    state.auto_scroll.reset();
    if (following && end > height) {
        // With the end at 1000, a view of 400 and the last reply at 500, the remaining 500 points
        // do not fit, so the view stops at the reply. held_reply makes it stop there once: after
        // the user scrolls to the bottom, holding is false and the id matches, so the bottom is
        // followed.
        if (reply_top && end - *reply_top > height && (holding || reply_id != state.held_reply)) {
            const float at = std::max(0.0f, *reply_top - ImGui::GetStyle().ItemSpacing.y);
            ImGui::SetScrollY(at);
            state.auto_scroll = at;
            // Copied, because reply_id only points into the messages of this frame.
            state.held_reply = std::string(reply_id);
        } else {
            ImGui::SetScrollHereY(1.0f);
        }
    }
    ImGui::EndChild();
}

void composer(std::string_view display_name, TileState& state, TileOutcome& outcome) {
    const app::ThemeColors theme = app::current_theme_colors();
    ui::colored(daemon_ink(theme), "_>");
    ImGui::SameLine();
    // Asked again until the composer has the keyboard, which takes a frame,
    // for a few frames at most: something else may hold the keyboard.
    constexpr int kMostAsks = 4;
    // The count of asks is kept in the ImGui window's storage, so it lasts between frames without
    // a field in TileState.
    ImGuiStorage& kept = *ImGui::GetStateStorage();
    const ImGuiID asks = ImGui::GetID("##composer-asks");
    // Compared with the active item's id, so it depends on the editor using this label at the same
    // level of the ID stack.
    const ImGuiID field = ImGui::GetID("##daemon-composer");
    // The tile that owns the keyboard types into its composer whenever no
    // other item holds the keys, as a terminal tile takes them: after the
    // field's own Escape, after a window in front of it closed. A tile whose
    // keyboard went to what is drawn in front lets the field go, and a
    // request for the keyboard waits until it comes back.
    const bool covered = state.keyboard == false;
    if (covered && ImGui::GetActiveID() == field) ImGui::ClearActiveID();
    const bool owner = state.keyboard == true && ImGui::GetActiveID() == 0;
    const bool asked = !covered && (state.focus_input || owner);
    if (asked) ui::focus_field("##daemon-composer");
    const float height = ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2;
    const bool submitted = ui::chat_editor("##daemon-composer", state.input, {-1.0f, height}, state.caret_to_end);
    state.input_had_focus = ImGui::IsItemActive();
    // Time spent covered uses up no asks. Otherwise the count goes 1, 2, 3 over three frames, and
    // in the fourth 3 + 1 reaches kMostAsks and the request is dropped.
    if (state.input_had_focus || !state.focus_input || covered) {
        kept.SetInt(asks, 0);
    } else if (kept.GetInt(asks, 0) + 1 >= kMostAsks) {
        kept.SetInt(asks, 0);
        state.focus_input = false;
    } else {
        kept.SetInt(asks, kept.GetInt(asks, 0) + 1);
    }
    if (state.input_had_focus) {
        state.focus_input = false;
        state.caret_to_end = false;
    } else if (asked) {
        // Typed while the keyboard was on its way: kept, the caret after it.
        ImGuiIO& io = ImGui::GetIO();
        for (const ImWchar c : io.InputQueueCharacters) {
            // Control characters stay out of the text, so an Enter in the queue adds no line
            // break.
            if (c < 0x20 || c == 0x7f) continue;
            // Four bytes for the longest UTF-8 sequence and one for the closing zero.
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, c);
            state.input += utf8;
            state.caret_to_end = true;
        }
        // Emptied so the same characters are not taken in a second time.
        io.InputQueueCharacters.resize(0);
    }
    if (state.input.empty() && !state.input_had_focus) {
        // The last item is still the editor, which is what these rectangles refer to; an item
        // added in between would move the hint.
        const ImVec2 at{ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                        ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y};
        const std::string hint = fmt::format("ask {}… (Shift+Enter for newline)", display_name);
        ImGui::GetWindowDrawList()->AddText(at, app::style::to_imgui(theme.text.fg_ghost), hint.c_str());
    }
    if (submitted) {
        // Without a line to send, the typed text is kept.
        if (auto line = rows::submitted_line(state.input)) {
            outcome.submitted_line = std::move(*line);
            state.input.clear();
        }
        // Enter asks for the keyboard again in both cases, ready for the next line.
        state.focus_input = true;
    }
}

} // namespace tallowin::views::daemon_view
