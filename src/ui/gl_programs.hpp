#pragma once
// Linked GL programs kept between runs as the driver's own binaries. Mesa
// builds its whole library of GLSL built-in functions on the first compile of
// a context and keeps it (megabytes) for as long as the context lives, even
// when its shader cache then skips the work; a program given as a binary
// needs none of it.

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::app::gl_programs {

// Where the binaries are kept; none keeps nothing. Set before the window opens.
void set_cache_folder(std::optional<std::filesystem::path> folder);

struct Linked {
    std::uint32_t program = 0;
    // Taken from a binary kept by an earlier link rather than compiled.
    bool from_cache = false;
};

// Links a program of a vertex and a fragment shader, each given as the strings
// that make up its source: from the binary an earlier link of the same sources
// kept in the cache folder when this driver takes it, else compiled, and its
// binary kept for the next start (written on a worker). A kept binary that is damaged or made by
// another driver is compiled over. The GL context must be current.
[[nodiscard]] base::Result<Linked> link(std::span<const char* const> vertex, std::span<const char* const> fragment);

// Compiles and links a program as `link` does, but neither looks for nor keeps a binary.
[[nodiscard]] base::Result<std::uint32_t> build(std::span<const char* const> vertex,
                                                std::span<const char* const> fragment);

// Compiles and links a program and keeps its binary in `folder` for the
// window's start to link, when the driver gives binaries: a first start builds
// its programs in a context of its own, which takes Mesa's compiler state with
// it when it goes. The GL context must be current; the binary is written on a
// worker (see `finish_keeping`).
[[nodiscard]] base::Result<void> keep_ahead(const std::filesystem::path& folder, std::span<const char* const> vertex,
                                            std::span<const char* const> fragment);

// Waits for the binaries being written to the cache folder.
void finish_keeping();

// Whether any program is kept in `folder`, by any driver. Needs no GL context.
[[nodiscard]] bool any_kept(const std::filesystem::path& folder);

// Whether an earlier link of these sources kept a binary in the cache folder.
[[nodiscard]] bool kept(std::span<const char* const> vertex, std::span<const char* const> fragment);

// The file that keeps the binary of these sources for the current context's driver.
[[nodiscard]] std::filesystem::path kept_file(const std::filesystem::path& folder, std::span<const char* const> vertex,
                                              std::span<const char* const> fragment);

} // namespace tallowin::app::gl_programs
