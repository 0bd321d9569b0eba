#pragma once
// The bodies of the two text imports, `fill_text` (ptr, len, x, y) and
// `measure_text` (ptr, len), over the kestrin's canvas. The instance's host
// bodies call these with the canvas it owns (none before it has one).

#include "kestrin-runtime/canvas/canvas.hpp"
#include "kestrin-runtime/host_state.hpp"

#include <span>

namespace kestrin_runtime {

// Draws nothing without CANVAS; an unreadable text is one bad-pointer note.
void fill_text_import(HostState& state, Canvas* canvas, std::span<const double> args);
// The width in pixels at the canvas's font size; 0 whenever nothing can be measured.
[[nodiscard]] double measure_text_import(HostState& state, const Canvas* canvas, std::span<const double> args);

} // namespace kestrin_runtime
