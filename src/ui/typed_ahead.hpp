#pragma once
// Letters typed in the frame a text field is handed the keyboard. Dear ImGui
// activates a field that asked for the keys (a window's name field as it
// opens) a frame later, and drops what was typed in the frame it does: a fast
// typist would lose the first letters. They are given to the field again in
// the next frame, ahead of what came since.

#include "ui/input.hpp"

#include <string>

namespace tallowin::app {

// Dear ImGui is handed every character as it comes, before the app's chords
// take theirs from the frame's input: the text of the chords taken (the "E"
// of Alt+Shift+E) leaves its queue too, so no field types it. It may reach
// the queue a frame after the key, so what is not there yet is looked for at
// the start of the next two frames. Called once the chords are taken, and by
// the window after each frame has started (`new_frame`).
void forget_chord_text(InputFrame& input, bool new_frame);

class TypedAhead {
  public:
    // Right after the frame starts, before anything is drawn.
    void frame_started();
    // After the frame is built, before it is rendered; `forgotten` is the
    // chords' text taken this frame, which is no field's.
    void frame_built(std::u32string_view forgotten = {});

  private:
    std::u32string typed_;  // this frame's letters, while no field has the keys
    std::u32string kept_;   // for the next frame
};

} // namespace tallowin::app
