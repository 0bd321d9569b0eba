#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), read
// strictly: any other text is refused with the reason.

#include <expected>
#include <string>
#include <string_view>

namespace base {

// The bytes the text encodes, or the sentence saying what is wrong with it:
// a length that is no multiple of four, a character outside the alphabet,
// padding in the wrong place, or stray bits in the last character.
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);

// The padded encoding of the bytes.
[[nodiscard]] std::string encode_base64(std::string_view bytes);

} // namespace base
