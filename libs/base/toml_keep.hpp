#pragma once
// Writing a changed document over the text it was read from, as a person
// edits a file: only the lines of the values that changed are rewritten, new
// keys go beside their table's last key and new tables after their parent's;
// comments, blank lines, the order and the spelling of the rest stay.

#include "base/toml.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace base::toml {

// `before` is `text` parsed; `after` is what the file must now hold. None when
// the text cannot take the change in place (an array of tables that gained or
// lost an element, a key added to a table spelled in a way this writer does
// not follow). An edited inline table keeps its entries' order and spelling.
// What is returned always reads back as `after`.
[[nodiscard]] std::optional<std::string> render_over(std::string_view text, const Table& before, const Table& after);

} // namespace base::toml
