#pragma once
// The one conversation a chat verb's `conversation` argument names: an id,
// `@person` (the DM with them), `#channel`, `space/channel` or a plain name.
// A name is looked for in the channels of the first 40 spaces, read eight at
// a time, and in the operator's own list; what could not be searched is said
// in words. Verbs that change things resolve strictly and refuse a lone match
// from an incomplete search. Only reads.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/records.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::parlen {

// Spaces whose channels a name is looked for in, and how many are read at once.
inline constexpr std::size_t kSearchedSpaces = 40;
inline constexpr std::size_t kChannelReadsAtOnce = 8;

[[nodiscard]] std::expected<ResolvedConversation, std::string> resolve_conversation(const ParlenApi& api,
                                                                                    std::string_view text, bool strict);

// The channels of each space, in the order given, read on worker threads in
// batches; a worker that fails to start or throws is that space's failure.
[[nodiscard]] std::vector<Reply<std::vector<Conversation>>> read_space_channels(const ParlenApi& api,
                                                                                std::span<const Space> spaces);

} // namespace tallowin::plugins::parlen
