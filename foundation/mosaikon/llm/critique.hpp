#pragma once
// Why an earlier take stays ahead of a newer one, in a few words.
// (`Critique::parse`, the reader of a vision model's reply, is declared with
// the record in takes.hpp.)

#include "mosaikon/llm/takes.hpp"

#include <string>

namespace mosaikon::forge {

// Called once the earlier take ranked strictly above the new one.
[[nodiscard]] std::string rank_reason(const Take& earlier, const Take& newer);

} // namespace mosaikon::forge
