#pragma once
// The chat verbs that change things under the operator's name: a post, a
// reaction and opening a DM. Each answer says what the other people see;
// after a time-out it warns the change may have happened all the same.

#include "plugins/parlen/api.hpp"
#include "plugins/parlen/command.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallowin::hub {
struct Me;
} // namespace tallowin::hub

namespace tallowin::plugins::parlen {

// What every post carries, so the room's clients can tell who typed it.
inline constexpr std::string_view kPostMetadata = R"({"via":"tallowin-assistant"})";

[[nodiscard]] std::expected<std::string, std::string> send(const ParlenApi& api, const verb::Send& post,
                                                           const hub::Me& me);
[[nodiscard]] std::expected<std::string, std::string> react(const ParlenApi& api, const verb::React& reaction,
                                                            const hub::Me& me);
[[nodiscard]] std::expected<std::string, std::string> open_dm(const ParlenApi& api, std::string_view person,
                                                              const hub::Me& me);

} // namespace tallowin::plugins::parlen
