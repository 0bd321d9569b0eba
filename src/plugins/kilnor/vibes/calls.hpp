#pragma once
// The vibe-side calls of the forge, each one request under the discipline of
// request.hpp. Calls that start work at the forge use the long limit.

#include "plugins/kilnor/api.hpp"
#include "plugins/kilnor/code/records.hpp"
#include "plugins/kilnor/vibes/records.hpp"
#include "rest/rest.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {

template <class T> using Outcome = std::expected<T, SurfaceError>;

// ---- listing and creating

inline constexpr std::int64_t kFeedLimit = 50;

// GET "/repositories/{repo}/vibes": the forge's order, no paging.
[[nodiscard]] Outcome<std::vector<Vibe>> list_repository_vibes(const kilnor::KilnorApi& api, std::string_view repo);
// GET "/vibes?status=…&limit=…" across repositories; the limit at most 50.
[[nodiscard]] Outcome<std::vector<RecentVibe>> list_vibes(const kilnor::KilnorApi& api,
                                                          const std::vector<std::string>& statuses, std::int64_t limit);

struct NewVibe {
    std::string source_branch;
    std::string target_branch;
    std::string head_sha;
    std::string base_sha;
    std::string title;
    std::optional<std::string> summary; // left out when not given
    std::string author_ref_urn;
    std::optional<std::string> author_human_key;                         // left out when not given
    std::optional<std::vector<std::int64_t>> closes_improvement_numbers; // left out when not given
};
[[nodiscard]] Outcome<Vibe> create_vibe(const kilnor::KilnorApi& api, std::string_view repo, const NewVibe& vibe);
// A draft vibe armed for the repository's agent; nothing runs until launch_agent.
[[nodiscard]] Outcome<Vibe> author_vibe(const kilnor::KilnorApi& api, std::string_view repo, std::string_view intent,
                                        std::string_view base_ref, std::string_view agent_ref,
                                        const std::optional<std::string>& agent_display_name);
[[nodiscard]] Outcome<Dispatch> launch_agent(const kilnor::KilnorApi& api, std::string_view vibe_id);

// ---- comments and file sources

struct NewComment {
    std::string author_ref_urn;
    std::string file_path;
    std::string side_of_diff; // "NEW" or "OLD"
    std::int64_t line_start = 0;
    std::int64_t line_end = 0;
    std::string body;
    std::optional<std::string> parent_comment_id; // left out when starting a thread
};
[[nodiscard]] Outcome<kilnor_code::Comment> comment_post(const kilnor::KilnorApi& api, std::string_view vibe_id,
                                                         const NewComment& comment);
// One file of the repository's default branch.
[[nodiscard]] Outcome<FileSource> file_source(const kilnor::KilnorApi& api, std::string_view repo,
                                              std::string_view path);

// ---- chains

[[nodiscard]] Outcome<Chain> create_chain(const kilnor::KilnorApi& api, std::string_view title,
                                          const std::vector<std::string>& vibe_ids);
// The recent chains ("/vibe-chains") or a vibe's ("/vibes/{vibe}/chains").
[[nodiscard]] Outcome<std::vector<Chain>> get_chain(const kilnor::KilnorApi& api, std::string_view path);

// ---- Quorvel reviews and settings

inline constexpr std::int64_t kStepPageLimit = 200;

[[nodiscard]] Outcome<InsightRun> request_review(const kilnor::KilnorApi& api, std::string_view vibe_id);
// One page of a run's steps; `after` is the previous page's `nextAfter`.
[[nodiscard]] Outcome<QuorvelLog> quorvel_log(const kilnor::KilnorApi& api, std::string_view vibe_id,
                                              std::string_view review_id, std::optional<std::int64_t> after,
                                              std::int64_t limit);
[[nodiscard]] Outcome<kilnor_code::ReviewSettings> review_settings(const kilnor::KilnorApi& api, std::string_view repo);
// The settings and the version the forge tagged them with, when it did.
struct TaggedSettings {
    kilnor_code::ReviewSettings settings;
    std::optional<std::string> etag;
};
[[nodiscard]] Outcome<TaggedSettings> tagged_review_settings(const kilnor::KilnorApi& api, std::string_view repo);
// PUT of the five settings (null where inherited) and the keys kept from a
// read; with `if_match`, the forge refuses (412) when they changed since.
[[nodiscard]] Outcome<kilnor_code::ReviewSettings>
write_review_settings(const kilnor::KilnorApi& api, std::string_view repo, const kilnor_code::SettingsValues& values,
                      const std::optional<std::string>& if_match = std::nullopt);
[[nodiscard]] Outcome<RepoAgent> repository_agent(const kilnor::KilnorApi& api, std::string_view repo);

// ---- refs

[[nodiscard]] Outcome<RefBundle> repository_refs(const kilnor::KilnorApi& api, std::string_view repo);

// ---- one vibe, comparisons, insights and file saves

[[nodiscard]] Outcome<VibeDetail> vibe_detail(const kilnor::KilnorApi& api, std::string_view vibe_id);
[[nodiscard]] Outcome<Compare> compare(const kilnor::KilnorApi& api, std::string_view repo, std::string_view base,
                                       std::string_view head);
[[nodiscard]] Outcome<kilnor_code::Insights> kilnor_get_insights(const kilnor::KilnorApi& api,
                                                                 std::string_view vibe_id);

struct FileSave {
    std::string path;
    std::string content; // the whole new file
    std::string base_sha;
    std::optional<std::string> title;   // left out when not given
    std::optional<std::string> summary; // left out when not given
    bool merge = false;
};
[[nodiscard]] Outcome<SaveResult> save_file(const kilnor::KilnorApi& api, std::string_view repo, const FileSave& save);

} // namespace tallowin::plugins::kilnor_vibes
