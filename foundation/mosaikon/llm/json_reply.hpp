#pragma once
// Reading a model's JSON-mode reply (sprites as rows of palette keys,
// animations as steps and tweens) into the records of the document core.
// Structure only: names, modes, transforms and rows are taken unchanged and
// judged later, when the records become a document.

#include "base/error.hpp"
#include "mosaikon/json_mode.hpp"

#include <string_view>

namespace mosaikon::llm {

// The one document the whole text holds; a failure names what went wrong and
// the line and column where reading stopped.
[[nodiscard]] base::Result<JsonDoc> json_doc_from_json(std::string_view text);

} // namespace mosaikon::llm
