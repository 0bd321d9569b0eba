#pragma once
// The one form a method is named in: /package.Service/Method.

#include <string_view>

namespace qv {

// `/`, identifiers joined by `.`, `/`, one identifier; at most 200 bytes.
[[nodiscard]] bool valid_method_path(std::string_view path);

} // namespace qv
