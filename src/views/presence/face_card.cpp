// What the face card says and the face menu offers.

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/presence/presence_view.hpp"

#include "base/text.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>

namespace tallowin::views::presence_view {
namespace {

// Built field by field: GCC 12 at -O3 reads nested braces of these records as
// uninitialised strings.
PresenceAction plain_action(PresenceAction::Kind kind, std::string key = {}) {
    PresenceAction action;
    action.kind = kind;
    action.key = std::move(key);
    return action;
}


// Also serves as a marker: face_card_ui compares the title with it to decide whether a second line
// is needed.
constexpr std::string_view kOwnTitle = "your OBRIX Daemon";

// Compares byte by byte. The casts matter because std::tolower is undefined for negative values,
// which a plain char can hold in non-ASCII text.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// A blank name, "Daemon" or "OBRIX daemon" gives the default title. Any other name is returned as
// it came, surrounding spaces included.
std::string card_title(std::string_view name) {
    if (base::trim(name).empty() || same_ignoring_case(name, "daemon") || same_ignoring_case(name, "obrix daemon"))
        return std::string(kOwnTitle);
    return std::string(name);
}

std::vector<CardRow> card_rows(const Presence& p) {
    std::vector<CardRow> rows;
    rows.reserve(p.waiting.size());
    // Minutes are cut off, not rounded: 59 seconds shows as 0 and 119 seconds as 1.
    for (const auto& w : p.waiting)
        rows.push_back({w.key, w.what, std::chrono::duration_cast<std::chrono::minutes>(w.waited).count()});
    return rows;
}

void face_card_ui(float width, std::string_view name, std::string_view activity, std::span<const CardRow> rows,
                  std::vector<PresenceAction>& actions) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float s = app::style::ui_scale();
    // An empty item of full width keeps an auto-sized window from shrinking to its text.
    ImGui::Dummy({width, 0});
    const std::string title = card_title(name);
    ui::text_label(theme.accents.neon, title, 13);
    ImGui::SameLine();
    ui::text_label(theme.text.fg_muted, activity, 12);
    if (title != kOwnTitle) ui::text_label(theme.text.fg_muted, kOwnTitle, 12);
    if (!rows.empty()) {
        ImGui::Dummy({0, 6 * s});
        ui::text_label(theme.text.fg_muted, "waiting on you", 12);
        for (const auto& row : rows) {
            // Each row draws the same "×", so the row's key is what keeps their ImGui ids apart.
            ImGui::PushID(row.key.c_str());
            const float start = ImGui::GetCursorPosX();
            // Room kept at the right for the "×". At scale 1, a width of 240 and a 7-point sign
            // give 23, which leaves the label 240 − 23 − 4 = 213 points. The label's floor of 1
            // keeps a narrow card from passing zero or a negative width.
            const float hush = ui::text_width(app::style::proportional(11), 11 * s, "×") + 16 * s;
            ui::text_label(theme.accents.magenta, fmt::format("! {} · {} min", row.what, row.minutes), 12,
                           std::max(1.0f, width - hush - 4 * s));
            // Measured from the row's start, not the label's end, so the signs line up whatever
            // the label's length.
            ImGui::SameLine(start + width - hush);
            // Only reports the wish; the row stays until the caller acts on it and passes new
            // rows.
            if (ui::shortcut_label("×", "stop mentioning this one for a while", 11).clicked)
                actions.push_back(plain_action(PresenceAction::Kind::Hush, row.key));
            ImGui::PopID();
        }
    }
    ImGui::Dummy({0, 6 * s});
    ui::text_label(theme.text.fg_ghost, "click to talk · drag to move · right-click for more", 11, width);
}

// Adds the items to a menu the caller has already begun. Nothing is carried out here: a chosen
// item appends one action in the frame it is picked.
void face_menu_ui(std::vector<PresenceAction>& actions) {
    using Kind = PresenceCommand::Kind;
    const auto command = [&](const char* label, Kind kind) {
        if (!ImGui::MenuItem(label)) return;
        PresenceAction action = plain_action(PresenceAction::Kind::Command);
        action.command.kind = kind;
        actions.push_back(std::move(action));
    };
    ImGui::Dummy({kMenuWidth * app::style::ui_scale(), 0});
    // Talk is an action kind of its own, while the other items wrap a PresenceCommand kind in a
    // Command action.
    if (ImGui::MenuItem("Talk")) actions.push_back(plain_action(PresenceAction::Kind::Talk));
    command("Put idle tiles away", Kind::PutIdleTilesAway);
    ImGui::Separator();
    command("Open the conversation in a tile", Kind::OpenConversation);
    command("Choose a face\u2026", Kind::ChooseFace);
    command("Back to its tile", Kind::BackToTile);
}

} // namespace tallowin::views::presence_view
