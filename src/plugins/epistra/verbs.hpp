#pragma once
// The feed's five verbs: arguments checked first (nothing is sent when one is
// refused), then the requests, then plain text for the model or one sentence.

#include "plugins/epistra/api.hpp"

#include "base/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallowin::plugins::epistra {

using Answer = std::expected<std::string, std::string>;

[[nodiscard]] Answer tools(const FeedCall& call, std::string_view verb, const base::json::Value& args);

// "{verb word} post {id} in enclave {enclave} @ {time}" of a POST's answer.
[[nodiscard]] std::string written_line(const base::json::Value& answer, std::string_view verb_word);

} // namespace tallowin::plugins::epistra
