#pragma once
// One Dunmark turn read from its event stream and condensed into what the AI
// needs: the reply, the tools, the vibe, a hand-off, the last error, token
// usage and, when reading ended before the Dunmark finished, why.

#include "plugins/kilnor/code/sse.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::plugins::kilnor_code {

inline constexpr std::uint64_t kTurnStreamCap = 8'388'608;
inline constexpr std::size_t kTurnTextCap = 65'536;
inline constexpr std::size_t kTurnToolCap = 24;

// The payload of one event of a turn.
struct DunmarkFrame {
    std::string type;
    std::optional<std::string> text;
    std::optional<std::string> tool;
    std::optional<bool> ok;
    std::optional<std::string> vibe_id;
    std::optional<std::string> branch;
    std::optional<std::string> title;
    std::optional<std::string> instance_id;
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<std::string> message_id;
};

struct TurnVibe {
    std::string vibe_id;
    std::string branch;
    std::string title;
    friend bool operator==(const TurnVibe&, const TurnVibe&) = default;
};

struct DunmarkTurn {
    std::string text; // at most kTurnTextCap bytes, whole characters
    std::vector<std::string> tools;
    std::vector<std::string> failed_tools;
    std::optional<TurnVibe> vibe;
    std::optional<std::string> dispatched; // the instance id, possibly empty
    std::optional<std::string> error;
    std::optional<std::string> stopped;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    bool text_cut = false;
    bool finished = false;
};

// Reads until "done" or "end", the stream's end or a failure, and drops the
// body (closing the connection) before it returns. The body's own time limit
// is the turn's.
[[nodiscard]] DunmarkTurn read_turn_stream(std::unique_ptr<ByteReader> body);

} // namespace tallowin::plugins::kilnor_code
