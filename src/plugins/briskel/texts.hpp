#pragma once
// The tracker's keys as people write them, and the plain texts its verbs
// answer with. Everything taken from the tracker is shown as one cleaned
// line of a bounded length; every answer is cut at 4,000 characters.

#include "plugins/briskel/api.hpp"
#include "plugins/briskel/records.hpp"

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::briskel {

inline constexpr std::size_t kAnswerCap = 4'000;

// "PROJ": a letter, then letters and digits, 32 at most; lower case is raised.
[[nodiscard]] std::optional<std::string> project_key(std::string_view text);
// "PROJ-123", also written "#PROJ-123" or pasted as a link to the issue.
[[nodiscard]] std::optional<std::string> issue_key(std::string_view text);
[[nodiscard]] base::Result<std::string> project_arg(const base::json::Value& args);
[[nodiscard]] base::Result<std::string> key_arg(const base::json::Value& args);

// One line of at most 90 characters, "(untitled)" when empty.
[[nodiscard]] std::string title_display(std::string_view text);
// "@name", leading "@"s of the name dropped.
[[nodiscard]] std::string user_handle(std::string_view name);
// The shortest decimal that reads back as the value, without exponent.
[[nodiscard]] std::string number_text(double value);

// "- KEY [STATUS · PRIORITY] Type: title — detail · detail".
[[nodiscard]] std::string issue_line(std::string_view key, std::string_view status, std::string_view priority,
                                     std::string_view type, std::string_view title,
                                     const std::vector<std::string>& details);
// " (status OPEN · assignee you · text "q")", or "".
[[nodiscard]] std::string filter_sentence(const std::optional<std::string>& status,
                                          const std::optional<std::string>& assignee,
                                          const std::optional<std::string>& query);

[[nodiscard]] std::string issue_page_text(std::string_view project, std::string_view filter, const Page& page,
                                          std::uint64_t limit);
[[nodiscard]] std::string tool_issue_list_text(std::string_view project, std::string_view assignee,
                                               std::string_view filter, const std::vector<ToolArtifact>& rows,
                                               std::uint64_t limit);
[[nodiscard]] std::string created_text(const Artifact& artifact, const std::optional<std::string>& requested_type,
                                       const std::optional<std::string>& link);
// "{base}/projects/{PROJECT}/artifacts/{KEY}", or none when the key is no issue key.
[[nodiscard]] std::optional<std::string> issue_link(const BriskelApi& api, const Artifact& artifact);
[[nodiscard]] std::string my_work_text(const Dashboard& dashboard);

// The text, or its first 4,000 characters (at a late line break when there
// is one) and a note saying the rest was cut.
[[nodiscard]] std::string cap_answer(std::string text);

} // namespace tallowin::plugins::briskel
