#pragma once
// The verb bodies of the vibe plug-in, each called with what one call holds.

#include "plugins/kilnor/api.hpp"
#include "plugins/kilnor_vibes/lists.hpp"
#include "plugins/kilnor_vibes/plugin.hpp"
#include "plugins/util/child.hpp"
#include "rest/rest.hpp"

#include "base/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_vibes {

using Answer = std::expected<std::string, std::string>;
using Json = base::json::Value;

// One verb call: the plug-in's settings, the forge client, who asks, the
// folder the call came from, and how git reads that folder's checkout.
struct VerbCall {
    const KilnorVibesPlugin::Options& options;
    kilnor::KilnorApi api;
    std::string web_base; // the Meridel's web address
    Asker asker;
    std::optional<std::filesystem::path> folder;
    util::ChildConfiner confine;
};

[[nodiscard]] Answer vibes_verb(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_verb(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_diff_verb(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_conflicts(const VerbCall& call, const Json& args);
[[nodiscard]] Answer vibe_sessions(const VerbCall& call, const Json& args);
[[nodiscard]] Answer quorvel_verb(const VerbCall& call, const Json& args);
[[nodiscard]] Answer quorvel_log_verb(const VerbCall& call, const Json& args);
[[nodiscard]] Answer assay_verb(const VerbCall& call, const Json& args);

// "vibe {id}": what a failed call about one vibe names.
[[nodiscard]] std::string vibe_subject(std::string_view vibe_id);
// "repository `{owner/name}`": what a failed call about a repository names.
[[nodiscard]] std::string repository_subject(std::string_view repo);
// A failed forge call worded for the AI, naming what was asked for.
[[nodiscard]] std::unexpected<std::string> failed_call(std::string_view subject, SurfaceError error);

// An argument reader's sentence as the verb's answer.
[[nodiscard]] inline std::unexpected<std::string> refused(const base::Error& error) {
    return std::unexpected(error.message);
}

} // namespace tallowin::plugins::kilnor_vibes
