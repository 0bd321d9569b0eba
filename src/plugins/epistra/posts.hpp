#pragma once
// A feed's posts as the AI reads them: newest first, one line each, and the
// cursor that reads on from where a list stopped.

#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::epistra {

// Ids as the answers show them.
inline constexpr std::size_t kIdChars = 40;

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// A post's `createdAt` read as RFC 3339; none when it is missing, not a
// string or does not read.
[[nodiscard]] std::optional<Instant> created_at(const base::json::Value& post);

// Newest first by `createdAt` to the millisecond; equal instants keep their
// order and posts without a readable time go last, in their order.
void sort_newest_first(std::vector<const base::json::Value*>& posts);

// "{id} · {who} · {when}", its marks, ": " and the text.
[[nodiscard]] std::string post_line(const base::json::Value& post);

// `text` of a JSON object's `key` made one line of at most `limit`
// characters, "?" when it is not a string or comes out empty.
[[nodiscard]] std::string field_text(const base::json::Value& value, std::string_view key, std::size_t limit);

} // namespace tallowin::plugins::epistra
