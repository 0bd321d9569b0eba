// The views' and modal windows' states: whether any holds the keyboard.

#include "app/view_states.hpp"

#include <algorithm>
#include <tuple>

namespace tallowin::app {

void ActivityFeed::insert_sorted(std::vector<ActivityItem> batch) {
    const auto before = [](const ActivityItem& a, const ActivityItem& b) {
        return std::tie(a.at_ms, a.seq) < std::tie(b.at_ms, b.seq);
    };
    for (auto& item : batch) items.insert(std::upper_bound(items.begin(), items.end(), item, before), std::move(item));
    if (items.size() > kMaxItems) items.erase(items.begin(), items.begin() + static_cast<long>(items.size() - kMaxItems));
    dirty = true;
}

bool ViewStates::any_modal_open() const {
    return switcher.open || palette.open || quit_modal_open || settings_window.open || kestrin_windows.store_open ||
           kestrin_windows.kestrins_open || onboarding.open || persona_wizard.open || face_gallery.open ||
           machine_dialogs.picker_open || machine_dialogs.new_machine_open || machine_dialogs.new_local_open ||
           machine_dialogs.open_local_open || agent_picker.open ||
           (presence && presence->talk_typing);
}

bool ViewStates::keyboard_elsewhere() const { return any_modal_open() || rename.target.has_value(); }

void ViewStates::close_windows_without_view() {
    machine_dialogs.new_machine_open = false;
    machine_dialogs.picker_open = false;
    machine_dialogs.new_local_open = false;
    machine_dialogs.open_local_open = false;
    agent_picker.open = false;
    kestrin_windows.kestrins_open = false;
    kestrin_windows.store_open = false;
}

} // namespace tallowin::app
