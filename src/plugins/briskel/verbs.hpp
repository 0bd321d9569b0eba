#pragma once
// The bodies of the tracker's six verbs: each checks its arguments, makes
// one request and answers with text for the model, or with one sentence.

#include "plugins/briskel/api.hpp"

#include "base/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallowin::plugins::briskel {

// Who is signed in, as the session says.
struct Caller {
    std::string user_id;
    std::string user_name;
};

using Answer = std::expected<std::string, std::string>;

[[nodiscard]] Answer my_work(const BriskelApi& api);
[[nodiscard]] Answer projects(const base::json::Value& args, const BriskelApi& api);
[[nodiscard]] Answer issues(const base::json::Value& args, const Caller& caller, const BriskelApi& api);
[[nodiscard]] Answer issue(const base::json::Value& args, const BriskelApi& api);
[[nodiscard]] Answer issue_create(const base::json::Value& args, const BriskelApi& api);
[[nodiscard]] Answer issue_move(const base::json::Value& args, const BriskelApi& api);

} // namespace tallowin::plugins::briskel
