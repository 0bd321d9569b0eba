#pragma once
// Letters typed in the frame a text field is handed the keyboard. Dear ImGui
// activates a field that asked for the keys (a window's name field as it
// opens) a frame later, and drops what was typed in the frame it does: a fast
// typist would lose the first letters. They are given to the field again in
// the next frame, ahead of what came since.

#include <string>

namespace tallowin::app {

class TypedAhead {
  public:
    // Right after the frame starts, before anything is drawn.
    void frame_started();
    // After the frame is built, before it is rendered.
    void frame_built();

  private:
    std::u32string typed_;  // this frame's letters, while no field has the keys
    std::u32string kept_;   // for the next frame
};

} // namespace tallowin::app
