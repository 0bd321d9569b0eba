#pragma once
// The repository verbs' table and the one road of every call: the arguments
// an object, the verb found by its exact name, and a successful answer
// trimmed and clipped to what the AI is given.

#include "plugins/kilnor_repos/api.hpp"
#include "plugins/registry.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_repos {

using Answer = std::expected<std::string, std::string>;
using Handler = Answer (*)(const KilnorApi& api, const base::json::Value& args);

struct VerbRow {
    std::string_view name;
    std::string_view description;
    std::string_view args_schema;
    bool writes = false;
    Handler handler = nullptr; // none yet: the verb is not offered
};

// Every verb of the forge's repository side, in the order they are listed.
[[nodiscard]] std::span<const VerbRow> verb_table();

// The arguments checked, the verb run, its answer clipped.
[[nodiscard]] Answer dispatch(const KilnorApi& api, std::string_view verb, const base::json::Value& args);

// An answer of more than 4,000 characters cut to fit with a note on asking for less.
[[nodiscard]] std::string clip_answer(std::string_view text);

// Whether a build's state word says it is still queued or running.
[[nodiscard]] bool build_is_live(std::string_view status);
// Why run `id` is not one of `repo`'s builds, or nothing when it is.
[[nodiscard]] std::optional<std::string> check_build_repo(const records::BuildRun& run, std::string_view repo,
                                                          std::string_view id);
[[nodiscard]] std::string build_error(SurfaceError error, std::string_view repo, std::string_view id);

// The run a build verb names by `repo` and `id`, read and checked to be one of that repository's.
struct AskedBuild {
    std::string id; // lower case
    std::string repo;
    records::BuildRun run;
};
[[nodiscard]] std::expected<AskedBuild, std::string> asked_build(const KilnorApi& api, const base::json::Value& args);

[[nodiscard]] Answer build_cancel(const KilnorApi& api, const base::json::Value& args);

} // namespace tallowin::plugins::kilnor_repos
