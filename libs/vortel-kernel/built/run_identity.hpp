#pragma once
// Whose identity a run started by the machine writes with, from the
// VORTEL_WRITES_AS entry of its environment, which the program never sees.

#include "vortel-kernel/fs_scope.hpp"
#include "vortel-kernel/vfs/access.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vortel_kernel::built {

inline constexpr std::string_view kWritesAs = "VORTEL_WRITES_AS";
inline constexpr std::string_view kNoIdentity = "the machine could not say who is running this, so it was not run";

// "owner", or "guest ro|rw NAME HOME"; none when it is neither.
[[nodiscard]] std::optional<FsScope> parse_writes_as(std::string_view value);
// Takes every VORTEL_WRITES_AS out of `env`; the last decides, none is the owner.
[[nodiscard]] std::expected<FsScope, std::string> run_identity(RunEnv& env);
// What a local run may touch: its identity narrowed to its file scope when the
// machine gave one. Both entries leave `env` whatever the answer; the first
// refusal is the sentence that stops the run.
[[nodiscard]] std::expected<FsScope, std::string> run_scope(RunEnv& env);

} // namespace vortel_kernel::built
