#pragma once
// Whether output ends with a question the terminal answers (where the cursor
// is, what terminal this is, a mode's state): a program that asks one waits
// for the answer before it writes more, so its output is to be parsed at once
// rather than gathered with what follows.

#include <string_view>

namespace vt {

[[nodiscard]] bool ends_with_request(std::string_view bytes);

} // namespace vt
