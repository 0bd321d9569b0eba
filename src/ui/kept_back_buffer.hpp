#pragma once
// Where every pixel is shaded on the processor (a software renderer), the
// window's back buffer is asked to keep its picture across swaps: a frame
// that changed a corner of the window then draws only that corner, and a
// frame that changed nothing is not swapped at all.

namespace tallowin::app {

// Asks the current context's window surface to keep its back buffer. True
// when it will; false on a graphics processor (whose frames cost the
// processor little drawn whole) and where the surface cannot keep it.
[[nodiscard]] bool keep_back_buffer();

} // namespace tallowin::app
