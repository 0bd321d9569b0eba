#pragma once
// Names from users and services (repository slugs, refs, file paths, run ids)
// made safe to stand inside the path of a hosted service's REST URL.

#include <string>
#include <string_view>

namespace tallowin::plugins::util {

// Every byte outside A-Z a-z 0-9 - . _ ~ as "%XX" with upper-case hex digits;
// non-ASCII text goes byte by byte through its UTF-8 form.
[[nodiscard]] std::string percent_encode_segment(std::string_view text);

// One segment: as above, and "." / ".." become "%2E" / "%2E%2E" so a service
// cannot read them as a step up; a "/" inside is encoded as "%2F".
[[nodiscard]] std::string encode_segment(std::string_view segment);

// A "/"-separated path without its outer slashes, each segment encoded; empty
// segments between two slashes stay.
[[nodiscard]] std::string encode_path(std::string_view path);

} // namespace tallowin::plugins::util
