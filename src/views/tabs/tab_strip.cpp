/*
 * Draws the row of tab pills, the top strip around it and the chips of the sidebar's header. The
 * top strip lays out its hints and the Daemon chip first, then gives the remaining width to a
 * scrolling child window that holds the pills. The pills are fitted as a group before the first is
 * drawn, since each one's share depends on the others. Results are written only when the user does
 * something, so the caller should pass a fresh one each frame. The returned delay says when a pill
 * next needs repainting.
 */
#include "views/tabs/tab_strip.hpp"

#include "views/closed_tabs/closed_tabs_section.hpp"
#include "ui/display.hpp"
#include "views/tabs/tab_paint.hpp"
#include "views/tabs/tabs_sidebar.hpp"
#include "keys.hpp"

#include <algorithm>
#include <vector>

namespace tallowin::app::tabstrip {
namespace {

using tabpaint::Family;
using tabpaint::col;
namespace sb = tabs_sidebar;

constexpr float kPillFont = 13.0f;  // fixed, not scaled
constexpr float kCloseSize = 16.0f;
constexpr float kWheelStep = 60.0f;  // points the row moves per wheel notch

// An absent delay changes nothing: 400 ms, then 250 ms, then none leaves 250 ms.
void keep_soonest(std::optional<std::chrono::milliseconds>& soonest, std::optional<std::chrono::milliseconds> due) {
    if (due && (!soonest || *due < *soonest)) soonest = due;
}

// Muted leaves the switch for the last return, which also gives a colour to a value outside the
// enum.
Rgba role(const ThemeColors& c, HintColor h) {
    switch (h) {
    case HintColor::Magenta: return c.accents.magenta;
    case HintColor::Neon: return c.accents.neon;
    case HintColor::Amber: return c.accents.amber;
    case HintColor::Muted: break;
    }
    return c.text.fg_muted;
}

void colored(Rgba color, std::string_view text, float px) {
    ImGui::PushFont(fonts::get(Family::Proportional, px));
    ImGui::PushStyleColor(ImGuiCol_Text, col(color));
    // Passed by both ends, since a string_view need not end in a zero byte.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// One pill; fills the result from its clicks.
void pill(const ThemeColors& c, const StripTab& tab, std::size_t index, const PillState& st, const PillFit& fit,
          TabStripResult& result) {
    const PillText text = pill_text(st, tab.title, fit.chars);
    // The active pill can always be closed; the others only when the fit found room for their ×.
    const bool closable = st.active || fit.inactive_close;
    const ImVec2 ts = tabpaint::text_size(Family::Monospace, kPillFont, text.shown);
    const float w = ts.x + kPillPadding + (closable ? kPillCloseRoom : 0.0f), h = kPillFont + 8;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + w, min.y + h};
    const float cy = (min.y + max.y) / 2;
    // The × ends 10 points before the right edge: in a pill from 0 to 120 it spans 94 to 110.
    const ImVec2 cmin{max.x - 10 - kCloseSize, cy - kCloseSize / 2};
    const ImVec2 cmax{cmin.x + kCloseSize, cmin.y + kCloseSize};

    ImGui::PushID(static_cast<int>(tab.id));
    // The close button goes first so that it, not the pill, takes the pointer.
    bool close_hovered = false, close_clicked = false;
    if (closable) {
        ImGui::SetCursorScreenPos(cmin);
        ImGui::PushID("close");
        ImGui::InvisibleButton("##x", {kCloseSize, kCloseSize});
        ImGui::PopID();
        close_hovered = ImGui::IsItemHovered();
        close_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        if (close_hovered) ImGui::SetTooltip("%s", keys::display_shortcut("Close tab (⌘W)").str().c_str());
    }
    // Back to the corner, so the button covers the whole pill. It is also the last item, which the
    // scrolling in follow_active and the next SameLine go by.
    ImGui::SetCursorScreenPos(min);
    ImGui::InvisibleButton("##pill", {w, h});
    const bool pill_hovered = ImGui::IsItemHovered();
    // Over the × the pill itself does not count as hovered, so both are joined to keep the
    // highlight steady.
    const bool hovered = pill_hovered || close_hovered;
    if (pill_hovered && ImGui::IsItemClicked(ImGuiMouseButton_Left)) result.focus = index;
    // The second press of a double click is also a click, so that frame asks for both focus and
    // rename. Focus and close give the tab's position, rename its id.
    if (pill_hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) result.begin_rename = tab.id;
    if (close_clicked) result.close = index;
    if (pill_hovered) ImGui::SetTooltip("%s", pill_tooltip(text).c_str());
    ImGui::PopID();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // One fill at most: a ringing bell outranks the active tab, which outranks hover.
    if (st.bell_flash)
        dl->AddRectFilled(min, max, col(c.accents.amber), 4);
    else if (st.active)
        dl->AddRectFilled(min, max, col(c.accents.neon), 4);
    else if (hovered)
        dl->AddRectFilled(min, max, col(ui::dimmed(c.accents.neon, 0.18f)), 4);
    if (hovered && !st.active) dl->AddRect(min, max, col(ui::dimmed(c.accents.neon, 0.55f)), 4, 0, 1.0f);
    // Dark ink on the two solid fills; the hover tint is faint enough for the light inks.
    const Rgba ink = (st.active || st.bell_flash) ? c.surfaces.bg_deep : st.idle ? c.text.fg_ghost : c.text.fg_bright;
    tabpaint::text_left(dl, Family::Monospace, kPillFont, min.x + 10, cy, ink, text.shown);
    // Stays empty for an inactive pill that is not hovered. Its room is kept all the same, so
    // pointing at it does not shift the row.
    std::optional<Rgba> glyph;
    if (close_hovered) {
        dl->AddRectFilled(cmin, cmax, col(ui::with_alpha(c.accents.neon, 50)), 3);
        glyph = ui::with_alpha(ui::lightened(c.accents.neon, 0.35f), 255);
    } else if (st.active) {
        glyph = c.surfaces.bg_deep;
    } else if (hovered && closable) {
        glyph = c.accents.neon;
    }
    if (glyph)
        tabpaint::text_centred(dl, Family::Monospace, 14, (cmin.x + cmax.x) / 2, (cmin.y + cmax.y) / 2, *glyph, "×");
}

// In the frame a tab becomes the active one, the row scrolls its pill (the
// last item) into view; in between, the wheel scrolls the row freely.
void follow_active(TabId id) {
    // This storage belongs to the current window, so the last followed tab is remembered between
    // frames.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##followed-tab");
    // Masked to 31 bits, so the stored number is never negative and −1 can only mean that no tab
    // was followed yet.
    const int followed = static_cast<int>(id & 0x7fffffffu);
    if (storage->GetInt(key, -1) == followed) return;
    storage->SetInt(key, followed);
    ImGui::SetScrollHereX(0.5f);
}

} // namespace

std::optional<std::chrono::milliseconds> tab_strip_ui(const StripInput& in, TabStripResult& result) {
    const ThemeColors c = current_theme_colors();
    std::optional<std::chrono::milliseconds> repaint;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {kPillSpacing, ImGui::GetStyle().ItemSpacing.y});
    // Used for both measuring and drawing; the shared `in.now` makes the two passes agree on each
    // pill's state.
    const auto state_of = [&](std::size_t i) {
        const StripTab& tab = in.tabs[i];
        return pill_state(i == in.active, in.command_bar_focus, tab.bell_at, tab.last_activity, in.idle_after_min,
                          in.now);
    };
    // The pills share what the "+" and the closed chip leave of the row.
    const float char_width = tabpaint::text_size(Family::Monospace, kPillFont, "0").x;
    // Lengths count characters of the full, uncut text. A tab being renamed counts as the
    // characters its field would cover, unless the font gave no width, which would divide by zero.
    std::vector<std::size_t> lengths;
    lengths.reserve(in.tabs.size());
    for (std::size_t i = 0; i < in.tabs.size(); ++i)
        lengths.push_back(in.rename_target == in.tabs[i].id && char_width > 0
                              ? static_cast<std::size_t>(kRenameWidth / char_width)
                              : ui::char_count(pill_text(state_of(i), in.tabs[i].title).full));
    // The 26 and 34 are the minimum widths given to the two chips below. With 600 points and a
    // spacing of 6, say, the pills get 600 − 32 − 40 = 528, or 568 when no tab is closed.
    const float room = ImGui::GetContentRegionAvail().x - (26 + kPillSpacing) - (in.closed.empty() ? 0 : 34 + kPillSpacing);
    const PillFit fit = fit_pills(lengths, room, char_width);
    for (std::size_t i = 0; i < in.tabs.size(); ++i) {
        const StripTab& tab = in.tabs[i];
        const PillState st = state_of(i);
        // Kept for the renamed tab as well, though its pill is not drawn.
        keep_soonest(repaint, st.repaint_after);
        if (in.rename_target == tab.id && in.rename_text) {
            sb::rename_field_ui("rename_h", tab.id, *in.rename_text, kRenameWidth);
            // Enter and Escape count for the rename only while its field is shown.
            if (in.enter) result.commit_rename = true;
            if (in.escape) result.cancel_rename = true;
        } else {
            pill(c, tab, i, st, fit, result);
            if (i == in.active) follow_active(tab.id);
        }
        // Follows the last pill too, so that the "+" lands on the same row.
        ImGui::SameLine();
    }
    if (ui::shortcut_label("+", "new tab (⌘T)", 13, 26).clicked) result.new_tab = true;
    if (!in.closed.empty()) {
        ImGui::SameLine();
        const std::size_t n = in.closed.size();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ui::Response chip = ui::shortcut_label(sb::strip_closed_chip(n), sb::strip_closed_tooltip(n), 12, 34);
        if (chip.clicked) ImGui::OpenPopup("closed-tabs");
        // Placed under the chip only as it opens; `at` was read before the chip moved the cursor.
        ImGui::SetNextWindowPos({at.x, ImGui::GetItemRectMax().y + 2}, ImGuiCond_Appearing);
        if (ImGui::BeginPopup("closed-tabs")) {
            if (auto id = sb::closed_list_ui(in.closed)) result.reopen = id;
            if (in.escape) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    ImGui::PopStyleVar();
    return repaint;
}

void sidebar_header_buttons_ui(sb::Requests& requests, float room) {
    const float x0 = ImGui::GetCursorPosX();
    if (ui::shortcut_label("+", "new tab (⌘T)", 13, 26).clicked)
        requests.push_back({sb::SidebarRequest::Kind::NewShell, 0});
    ImGui::SameLine();
    const std::string label = keys::display_shortcut("⌘P").str();
    const float s = style::ui_scale();
    const float w = ui::text_width(fonts::get(Family::Proportional, 13 * s), 13 * s, label);
    // The switch chip needs its text plus 16 points. If 66 are left after the "+", a 30-point
    // label fits, as it needs 46; if 36 are left, it is skipped.
    if (room - (ImGui::GetCursorPosX() - x0) < w + 16) return;
    if (ui::shortcut_label("⌘P", "switch tab", 13).clicked)
        requests.push_back({sb::SidebarRequest::Kind::OpenSwitcher, 0});
}

float top_strip_height() {
    const float s = style::ui_scale();
    // Pills keep a fixed 21 points, so a scale of 0.8 still gives 21 while 1.5 gives 31.5.
    // top_strip_ui computes its row height the same way, and the two must stay equal.
    const float row = std::max(kPillFont + 8, 21.0f * s);
    // The row keeps the room a scroll bar once took: what lies below the strip stays where it was.
    return std::max(20.0f, row + 12 + ImGui::GetStyle().ScrollbarSize);
}

std::optional<std::chrono::milliseconds> top_strip_ui(const TopStripInput& in, TabStripResult& result) {
    const ThemeColors c = current_theme_colors();
    const float px = style::font_size(style::TextStyle::Body);
    const float row_h = std::max(kPillFont + 8, 21.0f * style::ui_scale());
    const float top = ImGui::GetCursorPosY();
    const float text_y = top + (row_h - px) / 2;
    // Sets the height each time, because the items on this line are centred separately. The
    // closing SameLine puts whatever follows 10 points to the right.
    auto hint = [&](const Hint& h) {
        ImGui::SetCursorPosY(text_y);
        colored(role(c, h.color), h.text, px);
        ImGui::SameLine(0, 10);
    };
    hint(command_bar_hint(in.bar_shown, in.bar_live));
    // As the strip narrows, the switch hint goes first and the palette hint after it.
    const int chords = chord_hints_for(in.width);
    if (chords >= 1) {
        hint({"·", HintColor::Muted});
        hint({keys::display_shortcut("⌘K palette").str(), HintColor::Muted});
    }
    if (chords >= 2) {
        hint({"·", HintColor::Muted});
        hint({keys::display_shortcut("⌘P switch").str(), HintColor::Muted});
    }
    if (in.daemon) {
        const DaemonChip chip = daemon_chip(in.daemon->name, in.daemon->looking, in.daemon->pending);
        const float chip_px = 12 * style::ui_scale();
        ImGui::SetCursorPosY(top + (row_h - chip_px) / 2);
        const ImVec2 size = tabpaint::text_size(Family::Proportional, chip_px, chip.text);
        // Read before the button moves the cursor, so the text is painted exactly over the area
        // that takes the click.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("##daemon-chip", {std::max(1.0f, size.x), chip_px});
        ImGui::GetWindowDrawList()->AddText(fonts::get(Family::Proportional, chip_px), chip_px, at,
                                            col(role(c, chip.color)), chip.text.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", chip.hint.c_str());
        // A click stores whether shift was held, so a plain click stores false.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) result.open_daemon = in.shift;
        ImGui::SameLine(0, 10);
    }
    ImGui::SetCursorPosY(top);
    // Held to 1, because a child window of width 0 would take the remaining width and a negative
    // one would be measured from the right edge.
    const float room = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    std::optional<std::chrono::milliseconds> repaint;
    // More pills than fit scroll sideways under the wheel, with no scroll bar.
    ImGui::BeginChild("tab-row", {room, row_h + 2}, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground);
    // Runs inside the child, so the width available, the remembered tab and the scrolling are all
    // the row's own.
    repaint = tab_strip_ui(in.strip, result);
    const ImGuiIO& io = ImGui::GetIO();
    // Both wheel axes move the row. At scale 1, a notch of −1 takes the scroll from 100 to 160.
    // This must come before EndChild, as the scroll calls act on the current window.
    if (const float wheel = io.MouseWheel + io.MouseWheelH; wheel != 0 && ImGui::IsWindowHovered())
        ImGui::SetScrollX(ImGui::GetScrollX() - wheel * kWheelStep * style::ui_scale());
    ImGui::EndChild();
    return repaint;
}

}  // namespace tallowin::app::tabstrip
