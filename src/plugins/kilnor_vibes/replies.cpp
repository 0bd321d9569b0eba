/*
 * Ties the JSON keys of the forge's replies to the members of the vibe plug-in's records, and
 * instantiates the shared reader for the shapes that are read. A key marked Default may be
 * missing, and its member then keeps its initial value.
 */
#include "plugins/kilnor_vibes/replies.hpp"

#include "plugins/kilnor/code/records_json.hpp"
#include "plugins/kilnor/read_record_json.hpp"

namespace kv = tallowin::plugins::kilnor_vibes;

// No key is required here, so a sparse session still reads, with zero counts and empty text.
template <> struct base::json::Record<kv::AgentSession> {
    using R = kv::AgentSession;
    static constexpr std::string_view name = "AgentSession";
    static constexpr auto fields = std::tuple{
        field("id", &R::id, Default),
        field("agentDisplayName", &R::agent_display_name, Default),
        field("torvaneInstanceId", &R::torvane_instance_id, Default),
        field("status", &R::status, Default),
        field("startedAt", &R::started_at, Default),
        field("endedAt", &R::ended_at, Default),
        field("lastSummary", &R::last_summary, Default),
        field("messageCount", &R::message_count, Default),
        field("tokenUsage", &R::token_usage, Default)};
};

// The answer and the two branches carry no Default. Were hasConflicts optional, a reply without it
// would read as false, which means no conflicts.
template <> struct base::json::Record<kv::Conflicts> {
    using R = kv::Conflicts;
    static constexpr std::string_view name = "Conflicts";
    static constexpr auto fields = std::tuple{
        field("vibeId", &R::vibe_id, Default),
        field("hasConflicts", &R::has_conflicts),
        field("sourceBranch", &R::source_branch),
        field("targetBranch", &R::target_branch),
        field("baseSha", &R::base_sha, Default),
        field("files", &R::files, Default),
        field("resolutionStatus", &R::resolution_status, Default),
        field("resolutionNotes", &R::resolution_notes, Default),
        field("resolutionAgent", &R::resolution_agent, Default),
        field("resolutionAt", &R::resolution_at, Default)};
};

// A lookup needs both id and slug, so only the default branch may be missing.
template <> struct base::json::Record<kv::RepoRef> {
    using R = kv::RepoRef;
    static constexpr std::string_view name = "RepoRef";
    static constexpr auto fields = std::tuple{field("id", &R::id), field("slug", &R::slug),
                                              field("defaultBranch", &R::default_branch, Default)};
};

namespace tallowin::plugins::kilnor {

// These must stay below the Record specializations, which have to be declared before a use
// instantiates them. A list and a single record are separate instantiations, so a type read in a
// new shape needs its own line.
template base::Result<std::optional<std::vector<kv::AgentSession>>>
    read_record<std::vector<kv::AgentSession>>(std::string_view);
template base::Result<std::optional<kv::Conflicts>> read_record<kv::Conflicts>(std::string_view);
template base::Result<std::optional<std::vector<kv::RepoRef>>> read_record<std::vector<kv::RepoRef>>(std::string_view);

} // namespace tallowin::plugins::kilnor
