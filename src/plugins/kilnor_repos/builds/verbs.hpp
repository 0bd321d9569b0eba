#pragma once
// The build verbs: a repository's runs, one run in full, queueing one and
// asking the forge's triager why one failed; and the texts they share.

#include "plugins/kilnor_repos/dispatch.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer builds(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer build(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer build_trigger(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer build_diagnose(const KilnorApi& api, const base::json::Value& args);

// "FAILED main@1a2b3c4": the state, the branch or tag, the commit.
[[nodiscard]] std::string short_ref(const records::BuildRun& run);
// Whole seconds from start to finish (or to now while it runs); none without a readable start.
[[nodiscard]] std::optional<std::int64_t> build_elapsed(const records::BuildRun& run, const util::Clock& clock);
// "45s", "3m07s", "1h05m"; a negative count is "0s".
[[nodiscard]] std::string fmt_duration(std::int64_t seconds);

} // namespace tallowin::plugins::kilnor_repos
