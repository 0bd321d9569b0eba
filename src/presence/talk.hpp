#pragma once
// What the floating face's talk box reads of the Daemon and may ask of it:
// the newest lines of the conversation with its warning and activity, a line
// to send and a decision on a proposed action. The application implements it
// over the running Daemon; the view sees nothing else of it.

#include "daemon/brain/chat_line.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::presence {

inline constexpr std::size_t kTalkLines = 12;

// A copy taken under the Daemon's lock, drawn after it is released.
struct TalkView {
    std::vector<daemon::ChatMessage> lines; // oldest first
    std::optional<std::string> warning;
    std::uint8_t activity = 0; // 0 default, 1 thinking, 2 listening, 3 speaking
};

// The newest `count` lines of the conversation, oldest first: what the user
// and the Daemon said, and the system's word on a question of the user's it
// would not answer. Tool lines, other system lines and reflections do not
// count.
[[nodiscard]] std::vector<daemon::ChatMessage> newest_talk_lines(const std::deque<daemon::ChatMessage>& lines,
                                                                 std::size_t count = kTalkLines);

// The newest `count` answers in the conversation, oldest first: the lines of
// it that are not the user's own. Point into `lines`.
[[nodiscard]] std::vector<const daemon::ChatMessage*> newest_answers(const std::deque<daemon::ChatMessage>& lines,
                                                                    std::size_t count);

// The Daemon's activity word as the face's byte: "thinking" 1, "listening" 2,
// "speaking" 3, any other word 0.
[[nodiscard]] std::uint8_t activity_code(std::string_view word);

class PresenceDaemon {
  public:
    virtual ~PresenceDaemon() = default;
    [[nodiscard]] virtual bool running() const = 0;
    // None once the Daemon is gone.
    [[nodiscard]] virtual std::optional<TalkView> talk_view() const = 0;
    // Both do nothing once the Daemon is gone.
    virtual void send_line(std::string_view line) = 0;
    virtual void decide(std::string_view line_id, std::string_view action_id) = 0;
};

} // namespace tallowin::presence
