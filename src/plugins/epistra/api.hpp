#pragma once
// The feed's REST calls: every reply read as a JSON value of any shape (a
// blank body as null), the verbs picking out the keys they show.

#include "rest/rest.hpp"

#include "base/json.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tallowin::plugins::epistra {

// Where one call's requests go.
struct FeedCall {
    std::chrono::milliseconds timeout{20'000};
    std::string base_url; // without a trailing "/"
    std::string token;    // sent only when not blank
};

using JsonReply = std::expected<base::json::Value, SurfaceError>;

[[nodiscard]] JsonReply read_json(util::SendOutcome outcome);
[[nodiscard]] JsonReply get_json(const FeedCall& call, std::string_view path);
[[nodiscard]] JsonReply post_json(const FeedCall& call, std::string_view path, const base::json::Value& body);

} // namespace tallowin::plugins::epistra
