#pragma once
// The draw loop: from a one-line subject to the best still drawing the model
// makes within fixed budgets. A first draft, a look by the vision model at
// every new drawing, fresh starts when the drawing reads as something else or
// stops improving, and revision rounds with review notes. Every take any round
// makes is kept in the log; the caller picks the best of them afterwards.

#include "mosaikon/llm/calls.hpp"
#include "mosaikon/llm/takes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosaikon::forge {

// Ends normally or on the first model error.
[[nodiscard]] Outcome<void> draw(std::string_view subject, const ForgeOptions& options, ForgeLog& log);

// One revision of `before` with these notes; stage is revise or envision.
[[nodiscard]] Outcome<std::optional<Take>> revise_round(const ForgeOptions& options, const Take& before,
                                                        std::vector<std::string> notes, Stage stage,
                                                        std::string_view subject, ForgeLog& log);

} // namespace mosaikon::forge
