// The dock's body for one frame: frame and title, header switches, meters,
// the stream's controls and rows, or the rail; and the fold grip on its left edge.

#include "views/activity/activity_view.hpp"
#include "views/activity/dock_rules.hpp"
#include "views/activity/entry_paint.hpp"
#include "views/activity/fold_grip.hpp"
#include "views/meters/meters_strip.hpp"

#include "agents/activity/page.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tallowin::activity_view {

namespace fonts = app::fonts;
namespace style = app::style;
using fonts::Family;

namespace {

// A frameless monospace label button; true when clicked.
bool toggle_chip(bool on, std::string_view label, const std::string& tooltip, app::Rgba on_colour) {
    const app::ThemeColors theme = app::current_theme_colors();
    ImGui::PushFont(fonts::get(Family::Monospace, 12));
    ImGui::PushStyleColor(ImGuiCol_Text, packed(on ? on_colour : theme.text.fg_muted));
    // Colour 0 is fully transparent, so the button shows no background until it is hovered or
    // pressed.
    ImGui::PushStyleColor(ImGuiCol_Button, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, packed(ui::dimmed(theme.accents.neon, 0.12f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, packed(ui::dimmed(theme.accents.neon, 0.2f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {3, 2});
    // The view need not end in a zero, so it is copied into a string first. The text is also the
    // button's ID: two chips with the same label in one ID scope would clash.
    const bool clicked = ImGui::Button(std::string(label).c_str());
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip.c_str());
    return clicked;
}

// Changes no setting itself. Each request carries the wanted new state, so a click while the
// meters are shown queues Meters{false}, and the caller decides what to do with it.
void dock_header_ui(const DockInput& in, DockRequests& out) {
    const app::ThemeColors theme = app::current_theme_colors();
    if (toggle_chip(in.meters_shown, "meters", meters_tooltip(in.meters_shown), theme.accents.neon))
        out.push_back({DockRequest::Meters{!in.meters_shown}});
    ImGui::SameLine(0, 4);
    ImGui::PushStyleColor(ImGuiCol_Text, packed(theme.text.fg_ghost));
    ImGui::TextUnformatted("·");
    ImGui::PopStyleColor();
    ImGui::SameLine(0, 4);
    if (toggle_chip(in.stream_shown, "activity", stream_tooltip(in.stream_shown), theme.accents.neon))
        out.push_back({DockRequest::Activity{!in.stream_shown}});
    // Right to left: the fold toggle, then the pause button.
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Both buttons are placed by their distance from the window's left edge. At scale 1 with the
    // content ending at 332, the pause button starts at 282 and the fold toggle at 310. Without
    // the stream there is nothing to pause, and the fold toggle keeps its place.
    const float fold_w = 22 * style::ui_scale(), pause_w = 24 * style::ui_scale();
    if (in.stream_shown) {
        ImGui::SameLine(right - fold_w - pause_w - 4);
        const bool paused = in.feed->paused;
        if (ui::shortcut_label(paused ? "▶" : "‖",
                               paused ? "resume the stream — what came in while it was paused is waiting"
                                      : "pause the stream — it keeps collecting, it just holds still",
                               11, 24, true, 20)
                .clicked)
            out.push_back({DockRequest::Pause{!paused}});
    }
    ImGui::SameLine(right - fold_w);
    if (ui::fold_toggle(ui::Side::Right, false, "dock")) out.push_back({DockRequest::Fold{true}});
}

// The chips' order is tied to the feed's: chip i switches feed.show[i], so the two must be
// reordered together.
void source_chips_ui(activity::ActivityFeed& feed) {
    const app::ThemeColors theme = app::current_theme_colors();
    struct Chip {
        const char* label;
        const char* long_name;
        app::Rgba colour;
    };
    const std::array<Chip, 4> chips{Chip{"claude", "claude code", theme.accents.neon},
                                    Chip{"torvane", "torvane", theme.accents.cyan},
                                    Chip{"vortel", "vortel", theme.accents.amber},
                                    Chip{"others", "other computers", theme.accents.magenta}};
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (i > 0) ImGui::SameLine(0, 6);
        const bool on = feed.show[i];
        const std::string tip = (on ? "hide " : "show ") + std::string(chips[i].long_name);
        ImGui::PushID(static_cast<int>(i));
        if (toggle_chip(on, chips[i].label, tip, chips[i].colour)) {
            feed.show[i] = !on;
            // Set before activity_view_ui calls refresh_rows, so the switch can take effect in the
            // same frame.
            feed.dirty = true;
        }
        ImGui::PopID();
    }
}

// Needs feed.only_agent to hold a value, since it is read without a check; activity_view_ui calls
// this only when it does. The chip is drawn as on, and a click on it drops the filter.
void agent_filter_bar_ui(activity::ActivityFeed& feed) {
    const app::ThemeColors theme = app::current_theme_colors();
    if (toggle_chip(true, only_agent_label(feed.only_agent->second), "show every agent again", theme.accents.neon)) {
        feed.only_agent.reset();
        feed.dirty = true;
    }
}

// Dear ImGui edits a plain character buffer, so the search text is copied in, edited and compared
// with the original. The zero-filled buffer keeps its last byte as terminator: at most 511 bytes
// go in, and a longer search is cut to that length.
void filter_box(activity::ActivityFeed& feed, std::uint64_t frame_number) {
    std::array<char, 512> buf{};
    const std::size_t n = std::min(feed.search.size(), buf.size() - 1);
    std::copy_n(feed.search.data(), n, buf.data());
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##activity-filter", "filter", buf.data(), buf.size());
    // Comparing the texts, not using the widget's return value, marks the rows dirty only when the
    // search really differs.
    if (const std::string_view edited(buf.data()); edited != feed.search) {
        feed.search = std::string(edited);
        feed.dirty = true;
    }
    // Holds this frame's number while the box has the keyboard and is empty otherwise. It must
    // directly follow the input, as it asks about the last item.
    feed.focus_frame = ImGui::IsItemActive() ? std::optional(frame_number) : std::nullopt;
}

void paused_banner(activity::ActivityFeed& feed) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##paused-banner", {w, 20});
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, {at.x + w, at.y + 20}, packed(ui::dimmed(theme.accents.amber, hovered ? 0.22f : 0.12f)), 2);
    const float px = 11 * style::ui_scale();
    ImFont* font = fonts::get(Family::Monospace, px);
    // The text comes from the function of the same name in the activity namespace; without the
    // qualifier the name would mean this function. Four points are kept free on each side.
    const std::string text = fit_line(font, px, activity::paused_banner(feed.held.size()), w - 8);
    dl->AddText(font, px, {at.x + 4, at.y + (20 - px) / 2}, packed(theme.accents.amber), text.c_str());
    if (hovered) ImGui::SetTooltip("resume the stream — what came in while it was paused takes its place");
    // Resuming comes after the held count has been drawn and before activity_view_ui refreshes the
    // rows, so the list below is built from the resumed feed.
    if (clicked) feed.resume();
    ImGui::Dummy({0, 2});
}

// Called when no row is left to draw, and tells two reasons apart: no entry at all, or entries
// that the filters hide. Only the second offers a button, as clearing filters can't help an empty
// feed.
void empty_text(activity::ActivityFeed& feed) {
    const app::ThemeColors theme = app::current_theme_colors();
    ImGui::Dummy({0, 8});
    ImGui::PushStyleColor(ImGuiCol_Text, packed(theme.text.fg_muted));
    ImGui::PushTextWrapPos(0);
    if (feed.entries.empty()) {
        ImGui::TextUnformatted("Nothing yet. Every step your agents take shows up here as it happens.");
    } else {
        ImGui::TextUnformatted("Nothing matches what the stream is showing.");
        if (ui::shortcut_label("show everything", "clear the filters", 11).clicked) feed.show_everything();
    }
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A row's choice, kept until the list is closed. `position` indexes feed.entries, not feed.rows.
struct Pending {
    std::size_t position = 0;
    RowAction action;
};

// Draws the rows that are in view and applies at most one choice after the loop, so the feed's
// filter and open entry stay unchanged while rows are being drawn. The rows must be fresh: each
// holds an index into feed.entries.
void stream_list(const DockInput& in, DockRequests& out) {
    activity::ActivityFeed& feed = *in.feed;
    const float text_px = 12.5f * style::ui_scale();
    ImFont* font = fonts::get(Family::Proportional, text_px);
    const float line = font && font->FontSize > 0 ? font->FontSize * text_px / font->FontSize : text_px;
    // At scale 1 the line is 12.5 points, which rounds up to 13 and gives rows of 19.
    const float r = std::ceil(line) + 6;
    // The clipper works out positions as row number times height. Any spacing between rows would
    // make its count drift from where they are drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    ImGui::BeginChild("##activity-list", {0, 0}, false);
    std::optional<Pending> pending;
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(feed.rows.size()), r);
    // Stands in when the caller has no places. It is static so that the reference below stays
    // valid.
    static const SessionPlaces kNoPlaces;
    const SessionPlaces& places = in.places ? *in.places : kNoPlaces;
    while (clip.Step())
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            const std::size_t p = feed.rows[static_cast<std::size_t>(i)];
            if (auto a = row_ui(*feed.entries[p], r, places, in.now)) pending = Pending{p, std::move(*a)};
        }
    // Follows new entries only while the view is within one row of the end. With rows of 19 and a
    // maximum scroll of 200, a view at 181 is carried along and one at 180 stays put, so someone
    // reading further up isn't moved. A paused stream isn't scrolled.
    if (!feed.paused && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - r) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::PopStyleVar();
    if (!pending) return;
    const activity::EntryPtr& entry = feed.entries[pending->position];
    if (std::holds_alternative<ShowWhole>(pending->action)) {
        // Copies the shared pointer, so the open entry stays alive even if the feed lets go of it.
        feed.open = entry;
    } else if (std::holds_alternative<ShowOnlyAgent>(pending->action)) {
        // Keeps the key to filter by and the label that agent_filter_bar_ui shows. The rows for
        // this frame are already drawn, so the filter shows from the next refresh.
        feed.only_agent = {activity::agent_key(entry->source), activity::source_label(entry->source)};
        feed.dirty = true;
    } else {
        // What remains is an action beyond the feed, such as a copy or a new tab, so it is handed
        // to the caller.
        out.push_back({std::get<ActivityAction>(std::move(pending->action))});
    }
}

// The folded form: the open toggle, the compact meters, the paused badge, then a column of dots.
// It shares the feed with the wide form, so a resume or an opened entry here acts on the same
// state.
void dock_rail_ui(const DockInput& in, DockRequests& out) {
    const app::ThemeColors theme = app::current_theme_colors();
    activity::ActivityFeed& feed = *in.feed;
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - 22) / 2));
    if (ui::fold_toggle(ui::Side::Right, true, "dock")) out.push_back({DockRequest::Fold{false}});
    ImGui::Dummy({0, 6});
    if (in.meters_shown && in.meters && in.meters->compact) {
        in.meters->compact();
        ImGui::Dummy({0, 6});
    }
    if (!in.stream_shown) return;
    // The rail has no filter box, so filter_box isn't called to clear the focus mark. Without this
    // the box would still count as focused after folding.
    if (feed.context) feed.focus_frame.reset();
    const float w = std::min(ImGui::GetContentRegionAvail().x, 40.0f);
    const float x0 = ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) / 2);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (feed.paused) {
        ImGui::SetCursorPosX(x0);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool clicked = ImGui::InvisibleButton("##paused-badge", {w, 18});
        ImFont* font = fonts::get(Family::Monospace, 9);
        const std::string text = activity::paused_badge(feed.held.size());
        const float tw = ui::text_width(font, 9, text);
        dl->AddText(font, 9, {at.x + (w - tw) / 2, at.y + 4.5f}, packed(theme.accents.amber), text.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", badge_tooltip(feed.held.size()).c_str());
        if (clicked) feed.resume();
        ImGui::Dummy({0, 4});
    }
    feed.refresh_rows();
    // The count must not exceed the number of rows, or the unsigned subtraction below would wrap.
    // The last rows are taken: with 50 rows and 6 dots, rows 44 to 49.
    const std::size_t k = rail_dots(ImGui::GetContentRegionAvail().y, feed.rows.size());
    for (std::size_t i = feed.rows.size() - k; i < feed.rows.size(); ++i) {
        const activity::EntryPtr& e = feed.entries[feed.rows[i]];
        ImGui::SetCursorPosX(x0);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The ID covers only the button. Popping it right away does not change the last item, so
        // the hover check further down still refers to this dot.
        ImGui::PushID(e.get());
        const bool clicked = ImGui::InvisibleButton("##rail-dot", {w, 16});
        ImGui::PopID();
        const DotColour dot = dot_colour(*e, theme);
        ui::status_dot(dl, {at.x + w / 2, at.y + 8}, dot.color, dot.halo);
        if (ImGui::IsItemHovered()) {
            dl->AddRectFilled({at.x + 1, at.y + 1}, {at.x + w - 1, at.y + 15}, packed(ui::dimmed(theme.accents.neon, 0.07f)), 2);
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("%s · %s", activity::source_label(e->source).c_str(), e->text.c_str());
        }
        if (clicked) feed.open = e;
    }
}

void dock_grip(const DockInput& in) {
    fold_grip({.side = ui::Side::Right, .id = "dock/fold-grip", .drag_key = drag_key(), .folded = in.folded,
               .width = in.width, .fold = in.fold});
}

} // namespace

void meters_child_ui(const MetersRoom& room, const metrics_panel::MetersStripInput& meters,
                     const ui::Keeping& keeping) {
    // Sets an absolute screen position, so the meters land in their room wherever the cursor
    // stands. That lets the room be measured at one point and drawn at another.
    ImGui::SetCursorScreenPos({room.x, room.y});
    ImGui::BeginChild("##meters", {room.width, room.height}, false);
    ui::draw_or_replay(keeping, [&] { metrics_panel::meters_strip_ui(meters); });
    ImGui::EndChild();
}

// The grip stores the dragged width under this key and dragged_now reads it back, so both must
// take it from here.
unsigned drag_key() { return ImHashStr("dock/fold-drag"); }

std::optional<float> dragged_now(const char* panel) { return dragged_in(panel, drag_key()); }

// The order matters: chips, agent filter, search box and banner may change the feed, then the rows
// are refreshed, and only then is it decided whether there is anything to list. The grip comes
// last in both forms because it is drawn over the content.
DockRequests activity_view_ui(const DockInput& in) {
    DockRequests out;
    activity::ActivityFeed& feed = *in.feed;
    const app::ThemeColors theme = app::current_theme_colors();
    if (in.narrow) {
        dock_rail_ui(in, out);
        dock_grip(in);
        return out;
    }
    {
        const ImVec2 lo = ImGui::GetWindowContentRegionMin(), hi = ImGui::GetWindowContentRegionMax();
        const ImVec2 wp = ImGui::GetWindowPos();
        hud::panel_frame(wp.x + lo.x - 8, wp.y + lo.y - 8, wp.x + hi.x + 8, wp.y + hi.y + 6,
                         ui::dimmed(theme.borders.idle, 0.55f), ui::dimmed(theme.accents.neon, 0.65f),
                         ui::dimmed(theme.accents.neon, 0.85f), false, dock_title(in.meters_shown, in.stream_shown));
    }
    dock_header_ui(in, out);
    ImGui::Dummy({0, 4});
    if (in.meters_shown && in.meters) {
        const float w = ImGui::GetContentRegionAvail().x;
        float h = ImGui::GetContentRegionAvail().y;
        // With the stream below, the meters take 42% of the height but at least 120 points: 600
        // gives 252, while 200 would give 84 and is raised to 120. Alone they take all of it.
        if (in.stream_shown) h = std::max(120.0f, 0.42f * h);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const MetersRoom room{at.x, at.y, w, h, true};
        // A caller that asks for the room draws the meters itself; here an empty item of the same
        // size holds the place, so what follows starts below it.
        if (in.meters_room) {
            *in.meters_room = room;
            ImGui::Dummy({w, h});
        } else {
            meters_child_ui(room, *in.meters);
        }
    }
    if (in.meters_shown && in.stream_shown) {
        ImGui::Dummy({0, 6});
        ImGui::Separator();
    }
    if (in.stream_shown) {
        source_chips_ui(feed);
        if (feed.only_agent) agent_filter_bar_ui(feed);
        filter_box(feed, in.frame_number);
        // Recorded once, when the filter box has first been drawn. The rail clears the focus mark
        // only after this is set.
        if (!feed.context) feed.context = ImGui::GetCurrentContext();
        ImGui::Dummy({0, 4});
        if (feed.paused) paused_banner(feed);
        feed.refresh_rows();
        if (feed.rows.empty()) empty_text(feed);
        else stream_list(in, out);
    }
    dock_grip(in);
    return out;
}

} // namespace tallowin::activity_view
