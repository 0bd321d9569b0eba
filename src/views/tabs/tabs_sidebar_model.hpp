#pragma once
// The tabs sidebar's arithmetic and texts, apart from drawing: its width and
// form, the fold grip's outcome, the requests its widgets push, the rows it
// lists (and the rail shows) and the texts of those rows and their cards.

#include "views/tabs/closed_row.hpp"
#include "app_config.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::app::tabs_sidebar {

using TabId = std::uint64_t;
using SteadyClock = std::chrono::steady_clock;

inline constexpr float kRailWidth = 50.0f;       // the folded sidebar
inline constexpr float kMaxWidth = 900.0f;
inline constexpr float kMinListWidth = 120.0f;  // a released or saved list width
inline constexpr float kListFrom = 110.0f;      // narrower than this is the rail
inline constexpr float kDeckKeeps = 260.0f;     // the deck keeps this much where it can
inline constexpr std::chrono::milliseconds kBellFlash{450};

// --- width and form ---

struct PanelWidth {
    float width = kRailWidth;
    bool rail = true;
    bool operator==(const PanelWidth&) const = default;
};
// This frame's width: the live drag width when dragging, else 50 folded or the
// saved width; a non-finite value is 50; clamped to 50..900 and to the free
// width less 260 (at least 50). Below 110 it is the rail.
[[nodiscard]] PanelWidth panel_width(std::optional<float> live, bool collapsed, float saved_width, float free_width);

// --- the fold grip ---

struct PanelFold {
    enum class Kind : std::uint8_t { Fold = 0, Unfold = 1, Resize = 2, Keep = 3 };
    Kind kind = Kind::Keep;
    float width = 0.0f;  // Unfold and Resize only
    bool operator==(const PanelFold&) const = default;
};

enum class PanelSide : std::uint8_t { Left, Right };
// The width the pointer gives a panel whose clip rectangle runs from left to right.
[[nodiscard]] float grip_live_width(PanelSide side, float pointer_x, float left, float right);
// Whether "release to fold" shows while dragging.
[[nodiscard]] bool grip_hint_shown(float live_width, bool folded);
// The outcome of the frame a drag ends, from the stored live width.
[[nodiscard]] PanelFold grip_release(std::optional<float> stored, bool folded, float saved_width);
// The outcome of a double-click on the grip.
[[nodiscard]] PanelFold grip_double_click(bool folded, float saved_width);

// What a fold result changes: the setting word to save under, or none.
[[nodiscard]] std::optional<std::string_view> apply_fold(AppConfig& config, const PanelFold& fold);

// --- requests ---

struct SidebarRequest {
    enum class Kind : std::uint8_t {
        Go = 0,
        BeginRename = 1,
        CommitRename = 2,
        CancelRename = 3,
        Close = 4,
        ToggleMinimize = 5,
        NewShell = 6,
        OpenSwitcher = 7,
        ReopenClosed = 8,
        SetFolded = 9,
    };
    Kind kind = Kind::Go;
    std::uint64_t payload = 0;  // a tab id, a flag (0/1), or nothing
    bool operator==(const SidebarRequest&) const = default;
};
using Requests = std::vector<SidebarRequest>;

// --- rows ---

struct SidebarRow {
    std::optional<std::size_t> number;  // 0-based place in the deck's reading order
    std::string title;                  // the display title
    std::optional<std::string> cwd;
    TabId tab_id = 0;
    bool in_tray = false;
    bool highlighted = false;  // active and the command bar does not hold the keyboard
    bool active = false;
    bool bell_flash = false;
    bool idle = false;
    bool operator==(const SidebarRow&) const = default;
};

// What one tab contributes to its row; the view of the tab the row builder reads.
struct RowTab {
    TabId id = 0;
    std::string title;  // the display title
    std::optional<std::string> cwd;
    SteadyClock::time_point last_activity;
    std::optional<SteadyClock::time_point> bell_at;
};

struct RowInputs {
    std::vector<TabId> reading_order;
    std::vector<TabId> tray;
    std::optional<TabId> active;
    bool command_bar_focus = false;
    std::uint64_t idle_after_min = 15;
    SteadyClock::time_point now;
};

// The idle threshold, idle_after_min × 60 s saturating at the largest duration.
[[nodiscard]] SteadyClock::duration idle_threshold(std::uint64_t idle_after_min);
// Time since an instant, 0 for an instant later than now.
[[nodiscard]] SteadyClock::duration elapsed_since(SteadyClock::time_point at, SteadyClock::time_point now);
// The repaint that ends a bell flash: due in 450 ms less its age, while that age is at most 450 ms.
[[nodiscard]] std::optional<std::chrono::milliseconds> bell_repaint(std::optional<SteadyClock::time_point> bell_at,
                                                                    SteadyClock::time_point now);

// The rows in order: reading order, then the tray, then every other tab in
// tab order, each once. `repaint` collects the soonest bell-flash repaint.
[[nodiscard]] std::vector<SidebarRow> sidebar_rows(const std::vector<RowTab>& tabs, const RowInputs& in,
                                                   std::optional<std::chrono::milliseconds>* repaint = nullptr);

// "// 9 tabs", "// 1 tab".
[[nodiscard]] std::string count_line(std::size_t tabs);
// The hover card's facts line, or empty when there is none.
[[nodiscard]] std::string row_facts(const SidebarRow& row);

struct MenuEntry {
    std::string_view label;
    SidebarRequest::Kind kind;
};
// "rename", then "bring it back" (in the tray) or "minimize", then "close".
[[nodiscard]] std::vector<MenuEntry> row_menu(bool in_tray);

// The fill and text roles of a rail row, first matching state.
enum class RailLook : std::uint8_t { Highlighted, Bell, Ghost, Plain };
[[nodiscard]] RailLook rail_look(const SidebarRow& row);
enum class RailOutline : std::uint8_t { None, Neon, Amber };
[[nodiscard]] RailOutline rail_outline(const SidebarRow& row);

// --- recently closed (rows from ClosedTabs::rows) ---

using app::ClosedRow;

// "↺ " title "  · " n " min left", the row of the recently-closed drop-down.
[[nodiscard]] std::string closed_list_label(std::string_view cut_title, std::uint64_t minutes_left);
// The hover card's third line after "closed · ".
[[nodiscard]] std::string closed_time_text(std::uint64_t minutes_left);
// The strip's "↺ n" chip and its tooltip.
[[nodiscard]] std::string strip_closed_chip(std::size_t n);
[[nodiscard]] std::string strip_closed_tooltip(std::size_t n);
// The rail head's "↺n" chip and its tooltip.
[[nodiscard]] std::string rail_closed_chip(std::size_t n);
[[nodiscard]] std::string rail_closed_tooltip(std::size_t n);

}  // namespace tallowin::app::tabs_sidebar
