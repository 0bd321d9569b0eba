#pragma once
// The bodies of the imports that need nothing of the application: drawing,
// `log`, the three notices, the clocks and randomness, and the contract's
// imports this host answers without acting (tones, messages, files, server).

#include "kestrin-runtime/linker.hpp"

#include <string>
#include <string_view>

namespace kestrin_runtime {

inline constexpr std::size_t kLogLineBytes = 1024;

// `text` cut at the last character boundary at or before 1024 bytes, with
// "…" appended when anything was cut.
[[nodiscard]] std::string clip_log_line(std::string text);

// 64 bits of the calling thread's generator as a multiple of 2^-53 in [0, 1).
[[nodiscard]] double unit_interval(std::uint64_t bits);

// Puts this family's bodies into `bodies`, by import name.
void add_simple_bodies(HostBodies& bodies);

} // namespace kestrin_runtime
