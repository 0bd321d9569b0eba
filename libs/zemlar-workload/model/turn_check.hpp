#pragma once
// Whether a model turn a machine asks for is well formed and within the
// host's size caps: the first problem found, in a fixed order, or none.
// Pure: no state, no clock, no lock.

#include "zemlar-workload/model_chats.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zemlar_workload::model {

inline constexpr size_t kModelIdBytes = 256;
inline constexpr size_t kTurnMessages = 512;
inline constexpr size_t kTurnTools = 64;
inline constexpr size_t kTurnTextBytes = 1'048'576;
inline constexpr size_t kTurnImageBytes = 8'388'608;
inline constexpr size_t kToolNameBytes = 64;
inline constexpr size_t kToolBytes = 16'384;
inline constexpr size_t kTurnOptions = 16;
inline constexpr size_t kOptionBytes = 1'024;

// The first `n` characters (scalar values) of `text`.
[[nodiscard]] std::string_view first_chars(std::string_view text, size_t n);
// The same, and "…" when `text` has more.
[[nodiscard]] std::string clip_chars(std::string_view text, size_t n);

// 1 to 64 ASCII letters, digits, `_` and `-`.
[[nodiscard]] bool is_tool_name(std::string_view name);

struct TurnRequest {
    std::string_view model;
    std::span<const ChatMessage> messages;
    std::span<const ChatToolSpec> tools;
    std::span<const std::pair<std::string, std::string>> options;
};

[[nodiscard]] std::expected<void, obrixnet::Refusal> check_turn(const TurnRequest& turn);

} // namespace zemlar_workload::model
