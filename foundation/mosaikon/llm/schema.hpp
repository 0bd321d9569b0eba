#pragma once
// The JSON Schema a JSON-mode request carries, so that a model with
// structured output can only answer with the shape the reply reader expects.

#include "base/json.hpp"
#include "mosaikon/palette.hpp"

#include <cstdint>

namespace mosaikon::schema {

// Every object's members come in ascending key order, so serialising the
// schema twice gives the same bytes.
[[nodiscard]] base::json::Value reply_schema(const Palette& palette, std::uint16_t width, std::uint16_t height,
                                             std::uint64_t sprite_limit);

} // namespace mosaikon::schema
