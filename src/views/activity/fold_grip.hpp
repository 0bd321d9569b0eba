#pragma once
// The grip on a side panel's inner edge: drag it to set the panel's width or
// fold it to its rail, double-click it to fold or unfold. The dragged width
// lives in the panel window's memory until the drag stops, so the app can
// size the panel from it on the next frame.

#include "views/activity/dock_requests.hpp"
#include "ui/widgets.hpp"

namespace tallowin::activity_view {

struct GripSpec {
    ui::Side side = ui::Side::Right; // the window edge the panel stands on; the grip is on the other
    const char* id = "";             // the grip's interaction, within the panel's window
    unsigned drag_key = 0;           // where the dragged width is kept
    bool folded = false;
    float width = 0;                 // the saved open width
    FoldOutcome* fold = nullptr;     // written when a drag stops or on a double click
};

// Drawn over the current window after its content.
void fold_grip(const GripSpec& spec);

// What a grip's outcome changed in a panel's settings: saved under `name`
// ("fold" or "width"), its width with it when `width_changed`.
struct FoldChange {
    const char* name = "fold";
    bool width_changed = false;
};
// Applies the outcome to the panel's fold and width; none when it changed nothing.
[[nodiscard]] std::optional<FoldChange> apply_fold(const FoldOutcome& outcome, bool& folded, float& width);

// The width being dragged in the window `panel` under `drag_key`, while its grip is held.
[[nodiscard]] std::optional<float> dragged_in(const char* panel, unsigned drag_key);

} // namespace tallowin::activity_view
