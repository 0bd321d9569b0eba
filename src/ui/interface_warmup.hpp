#pragma once
// On a first start the software renderer builds the pipeline of the
// interface's draws (vertex, fragment and set-up code) at the first frame's
// first draw: over a hundred milliseconds on the window thread with its shader
// cache empty. Drawn once ahead, in an off-screen context of the driver loaded
// while the window opens, that pipeline lands in the driver's shader cache,
// where the window's first draw finds it.

#include "base/error.hpp"

#include <filesystem>
#include <optional>

namespace tallowin::app::interface_warmup {

// The GLSL version line of the interface's shaders.
inline constexpr const char* kGlslVersion = "#version 330 core";

// Whether an earlier start kept its GL programs in `cache_folder`, which tells
// that the driver's shader cache has the interface's pipeline too. Asked
// before any GL context is made: a start after the driver changed finds the
// programs of the driver before, and draws its first frame with the pipeline
// built then, as it did before programs were drawn ahead.
[[nodiscard]] bool earlier_start_kept(const std::filesystem::path& cache_folder);

// Builds the interface's program and the cell passes in the current context and
// keeps their binaries in `cache_folder`, written out before it returns.
[[nodiscard]] base::Result<void> keep_programs(const std::filesystem::path& cache_folder);

// Draws one rectangle of the interface in the current context, with the
// interface's program, texture format and state, and waits until it is drawn.
[[nodiscard]] base::Result<void> draw_once();

// Draws one rectangle, into no colour buffer where the driver allows it, with
// the interface's vertex shader and a plain fragment shader that reads the
// same inputs: of the interface's pipeline it builds the vertex code only,
// which the driver caches apart. Run on another thread at
// the same time as `draw_once`, whose fragment code takes longer, it leaves
// that one to find its vertex code built.
[[nodiscard]] base::Result<void> draw_vertex_side_once();

} // namespace tallowin::app::interface_warmup
