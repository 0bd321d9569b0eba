#pragma once
// Forge replies only the vibe plug-in reads: a vibe's agent sessions, its
// conflict report, and the repository list that maps a vibe to owner/name.
// Types strict; the fields a verb names a record by must be there (a
// report's answer and branches, a repository's id and slug).

#include "plugins/kilnor/code/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

struct AgentSession {
    std::string id;
    std::optional<std::string> agent_display_name;
    std::string torvane_instance_id;
    std::string status;
    std::string started_at;
    std::optional<std::string> ended_at;
    std::optional<std::string> last_summary;
    std::int64_t message_count = 0;
    std::int64_t token_usage = 0;
};

struct Conflicts {
    std::string vibe_id;
    bool has_conflicts = false;
    std::string source_branch;
    std::string target_branch;
    std::optional<std::string> base_sha;
    std::vector<kilnor_code::ConflictFile> files;
    std::string resolution_status;
    std::optional<std::string> resolution_notes;
    std::optional<std::string> resolution_agent;
    std::optional<std::string> resolution_at;
};

struct RepoRef {
    std::string id;
    std::string slug;
    std::string default_branch;
};

} // namespace tallowin::plugins::kilnor_vibes
