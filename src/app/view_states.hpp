#pragma once
// The per-view state the application keeps between frames for the views and
// modal windows drawn by later Parts. Every one starts closed and empty; the
// commands and chords open them, each opening raising a counter so a view can
// tell a fresh opening from the last one and drop late results.

#include "app_config.hpp"
#include "daemon/face/picker_state.hpp"
#include "daemon/face/presence.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::app {

struct PaletteState {
    bool open = false;
    bool reference = false;  // showing the keyboard reference
    std::string query;
    std::size_t selected = 0;
    std::uint64_t generation = 0;
};

struct SwitcherState {
    bool open = false;
    std::string query;
    std::size_t selected = 0;
    std::uint64_t generation = 0;
};

struct RenameState {
    std::optional<std::uint64_t> target;
    std::optional<std::string> text;
};

// One line of the activity stream; sorted by (date and time, sequence).
struct ActivityItem {
    std::int64_t at_ms = 0;
    std::uint64_t seq = 0;
    std::string text;
    friend bool operator==(const ActivityItem&, const ActivityItem&) = default;
};

struct ActivityFeed {
    static constexpr std::size_t kMaxItems = 2000;
    std::vector<ActivityItem> items;
    bool paused = false;
    std::vector<ActivityItem> held;  // arrived while paused
    bool dirty = false;

    // Inserts in sorted place, trims the oldest beyond the cap, marks the view dirty.
    void insert_sorted(std::vector<ActivityItem> batch);
};

struct SettingsWindow {
    bool open = false;
};

using FaceGalleryState = daemon::face::AvatarPicker;

struct MachineDialogs {
    bool picker_open = false;
    std::optional<std::string> picker_error;
    bool new_machine_open = false;
    bool new_local_open = false;
    std::string new_local_name;
    bool open_local_open = false;
    std::vector<std::string> saved;  // the Open local machine dialog's list
};

struct KestrinWindows {
    bool kestrins_open = false;
    bool store_open = false;
    bool store_second_flag = false;
    std::optional<std::string> store_status;
};

struct AgentPickerState {
    bool open = false;
    bool loading = false;
    std::string query;
    std::size_t selected = 0;
    std::uint64_t requests = 0;
};

// The floating face's state.
using FaceState = daemon::face::Presence;

} // namespace tallowin::app
