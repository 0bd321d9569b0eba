#pragma once
// The one way ZELN text enters the document core: repairs a model's habits
// line by line, parses, validates, and orders the findings.

#include "mosaikon/document.hpp"

#include <string_view>

namespace mosaikon::zeln {

struct ParsedReply {
    ZelnDocument document;
    Issues issues;
};

[[nodiscard]] ParsedReply parse_reply(std::string_view text, bool lenient = true);

} // namespace mosaikon::zeln
