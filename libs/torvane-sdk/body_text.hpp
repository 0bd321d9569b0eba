#pragma once
// A reply body as text, by the charset its content type names: UTF-8 when it
// names none or one not known here, UTF-16 and windows-1252 (which is what
// "iso-8859-1", "latin1" and "us-ascii" mean on the web); a byte-order mark
// decides over the label. Malformed bytes become U+FFFD.

#include <string>
#include <string_view>

namespace torvane_sdk {

[[nodiscard]] std::string body_text(std::string_view bytes, std::string_view content_type);

} // namespace torvane_sdk
