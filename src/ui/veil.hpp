#pragma once
// The dimming behind a modal window: black at alpha 140 over the whole window,
// on a layer of its own above the deck and below the window drawn after it.

namespace tallowin::app {

// Call right before the modal window's Begin; `id` names the layer.
void paint_veil(const char* id);

} // namespace tallowin::app
