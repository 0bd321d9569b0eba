#pragma once
// Turning what a verb's caller wrote into the chat service's records: names
// compared as people type them, the operator's whole conversation list, a
// space, a channel in it, the DMs with a person, and the list of candidates
// when a name fits several. Failure texts are finished sentences for the AI.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

// Pages of the own list read at most, so at most 1,000 conversations.
inline constexpr std::uint64_t kOwnListPages = 10;

// Trimmed, equal ignoring ASCII case or after full Unicode lower-casing; a
// blank candidate matches nothing.
[[nodiscard]] bool names_match(std::string_view candidate, std::string_view wanted);

// A present candidate that names_match the wanted text.
[[nodiscard]] bool name_fits(const std::optional<std::string>& candidate, std::string_view wanted);
// Ids equal ignoring ASCII case once trimmed; a blank id equals nothing.
[[nodiscard]] bool same_id(std::string_view a, std::string_view b);

struct OwnConversations {
    std::vector<Conversation> list; // in the order received, each id once
    bool capped = false;            // every page read was full: there may be more
};
[[nodiscard]] std::expected<OwnConversations, std::string> list_all_conversations(const ParlenApi& api);

// By id or slug first, then by name; else "you are not in a space called …".
[[nodiscard]] std::expected<Space, std::string> pick_space(const std::vector<Space>& spaces, std::string_view wanted);
// A space's label: its slug, or its name when the slug is blank, on one line.
[[nodiscard]] std::string space_label(const Space& space);
// The label of the space with that id among `spaces`.
[[nodiscard]] std::optional<std::string> space_name_of(std::string_view space_id, const std::vector<Space>& spaces);
// The first channel whose slug matches the name (leading "#" dropped), else whose name does.
[[nodiscard]] std::optional<Conversation> pick_channel(const std::vector<Conversation>& conversations,
                                                       std::string_view wanted);
// Every DM with the person, in list order.
[[nodiscard]] std::vector<ResolvedConversation> find_dm_with(const std::vector<Conversation>& conversations,
                                                             const User& person);
// "`{text}` matches {n} conversations, so nothing was done — …" and up to 12 of them.
[[nodiscard]] std::string conversation_choices(std::string_view text, const std::vector<ResolvedConversation>& items);

} // namespace tallowin::plugins::parlen
