#pragma once
// The answers of the five read-only verbs, built from the application's state
// at the moment of asking. They carry only what each consent sentence names:
// no tile's contents, and a fixed word in place of a prompt, a reply or a note.
// Every outside text is cleaned. None of them fails.

#include "kestrin/verbs/source.hpp"

#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::verbs {

inline constexpr std::size_t kAnswerTextChars = 120;
inline constexpr std::size_t kMaxListedTiles = 64;
inline constexpr std::size_t kMaxAgentLines = 64;
inline constexpr std::size_t kMaxActivityEntries = 30;
inline constexpr std::size_t kMaxFolderChars = 300;

struct AgentLine {
    std::optional<std::uint64_t> tile;
    std::string name;
    std::string where;
    std::string state;
    std::string doing;
    std::string kind;
    friend bool operator==(const AgentLine&, const AgentLine&) = default;
};

[[nodiscard]] AgentLine claude_agent_line(const ClaudeSession& session, std::string where);

// Objects with their keys in byte order, so the compact text is the answer.
[[nodiscard]] base::json::Value answer_tiles_list(const VerbSource& source);
[[nodiscard]] base::json::Value answer_agents_list(const VerbSource& source);
[[nodiscard]] base::json::Value answer_activity_recent(const VerbSource& source);
[[nodiscard]] base::json::Value answer_meters_read(const VerbSource& source);
[[nodiscard]] base::json::Value answer_theme_read(const VerbSource& source);

// The answer of a read-only verb ("tiles.list", …); none for any other verb.
[[nodiscard]] std::optional<base::json::Value> answer(std::string_view verb, const VerbSource& source);

// As the kestrin receives it: compact.
[[nodiscard]] std::string answer_text(const base::json::Value& answer);

} // namespace tallowin::verbs
