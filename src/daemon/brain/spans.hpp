#pragma once
// Model replies hold their JSON anywhere: in prose, in code fences, several
// objects in a row. Every reader of a reply starts from the balanced spans
// found here and parses only those.

#include "base/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon {

// A byte range of the reply, from a "{" to the "}" that closes it.
struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
    [[nodiscard]] std::string_view of(std::string_view text) const { return text.substr(start, length); }
    friend bool operator==(const Span&, const Span&) = default;
};

// The balanced object that starts at `open`; none when no "{" stands there
// or it never closes. Braces inside JSON strings do not count.
[[nodiscard]] std::optional<Span> balanced_object_at(std::string_view text, std::size_t open);

// The outermost balanced objects in text order; braces inside JSON strings
// do not count. After a "{" that never closes nothing further is found.
[[nodiscard]] std::vector<Span> find_json_objects(std::string_view text);

// The value as compact JSON, cut after 240 bytes (on a character boundary) with "…".
[[nodiscard]] std::string json_excerpt(const base::json::Value& value);

// The first `max_bytes` bytes of the text, shortened to end on a character boundary.
[[nodiscard]] std::string_view head_bytes(std::string_view text, std::size_t max_bytes);


} // namespace tallowin::daemon
