#pragma once
// Dear ImGui keeps a modal popup open until it is closed from inside, and
// goes on treating it as the one in front even in frames that leave it out:
// clicks stay blocked, and a window appearing beside it is put behind a modal
// that is no longer shown.

namespace tallowin::ui {

// Closes every modal popup the frame did not draw. Called after the frame's
// modals had their turn, outside any popup.
void close_left_out_modals();

} // namespace tallowin::ui
