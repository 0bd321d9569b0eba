#pragma once
// The ZELN document parser: header, document lines, blocks, and the
// end-of-document checks. It never fails; problems become findings.

#include "mosaikon/document.hpp"
#include "mosaikon/parse.hpp"

namespace mosaikon::parse {

[[nodiscard]] ZelnDocument parse_document(ParseContext& ctx);

} // namespace mosaikon::parse
