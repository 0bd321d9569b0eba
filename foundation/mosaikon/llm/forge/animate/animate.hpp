#pragma once
// The animate pass: asks the model to animate a finished drawing without
// changing it (every pose goes into a new sprite), watches each take, and
// sends feedback rounds until the motion is accepted, the feedback runs dry
// or the round budget is spent.

#include "mosaikon/llm/calls.hpp"
#include "mosaikon/llm/takes.hpp"

#include <optional>
#include <string_view>

namespace mosaikon::forge::animate {

// The best animation take recorded during the pass, or none.
[[nodiscard]] Outcome<std::optional<Take>> run(const Take& drawing, std::string_view subject, std::string_view motion,
                                               const ForgeOptions& options, ForgeLog& log);

} // namespace mosaikon::forge::animate
