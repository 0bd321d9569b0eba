#pragma once
// The forge's coding agent, the Dunmark, for the AI: a task handed to it with
// one streamed turn of its answer, and its conversations and transcripts on a
// repository.

#include "plugins/kilnor/code/records.hpp"
#include "plugins/kilnor_repos/dispatch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::plugins::kilnor_code {
struct DunmarkTurn;
}

namespace tallowin::plugins::kilnor_repos {

[[nodiscard]] Answer dunmark(const KilnorApi& api, const base::json::Value& args);
[[nodiscard]] Answer dunmark_conversations(const KilnorApi& api, const base::json::Value& args);

// What a turn is shown against.
struct DunmarkTask {
    std::string slug;
    std::string conversation;
    bool opened_now = false;      // this call opened the conversation
    bool message_cleaned = false; // characters were taken out of the message before it went
    std::int64_t timeout_seconds = 280;
};

// The answer for one turn, or the failure of a turn that only reported an error.
[[nodiscard]] Answer dunmark_transcript(const kilnor_code::DunmarkTurn& turn, const DunmarkTask& task,
                                        const KilnorApi& api);

// The Dunmark's side of a repository: its conversations and the vibes it opened.
struct DunmarkOverview {
    std::optional<std::string> active_conversation_id;
    std::vector<kilnor_code::DunmarkConversation> conversations;
    std::vector<kilnor_code::DunmarkVibe> vibes;
    friend bool operator==(const DunmarkOverview&, const DunmarkOverview&) = default;
};

} // namespace tallowin::plugins::kilnor_repos
