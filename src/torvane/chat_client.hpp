#pragma once
// One turn of a conversation with an agent of the agent service: the session
// found or made, the message sent, and the reply streamed back as events,
// over the service's gRPC chat stream or, when that cannot be opened, a
// streamed REST request with server-sent events.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace torvane_sdk {
class TorvaneClient;
}

namespace tallowin::torvane {

struct ChatEvent {
    struct Text { // a piece of the reply, appended to what came before
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct ToolCall {
        std::string name;
        std::string arguments; // compact JSON, or empty
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };
    struct Notice { // one line: a status word, a tool result
        std::string text;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    struct Done { // the turn is over; the session id is for the next turn
        std::optional<std::string> session_id;
        std::uint64_t input_tokens = 0;
        std::uint64_t output_tokens = 0;
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Error { // the turn failed; shown as it stands
        std::string text;
        friend bool operator==(const Error&, const Error&) = default;
    };
    std::variant<Text, ToolCall, Notice, Done, Error> value;
    friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};

// Where a turn's events go; false once nobody receives them.
using ChatEvents = std::function<bool(ChatEvent)>;

inline constexpr std::string_view kEncryptedSession =
    "this session is end-to-end encrypted — its replies can only be read in torvane";
inline constexpr std::string_view kEncryptedReply = "(this reply is end-to-end encrypted — read it in torvane)";

struct ChatTurn {
    ChatEvents events;
    std::string message;                 // sent unchanged
    std::optional<std::string> grpc_url; // none: server-sent events only
    std::shared_ptr<const torvane_sdk::TorvaneClient> client;
    std::optional<std::string> session_id; // none or empty: found or made
    std::function<void()> repaint;         // after every event delivered
    std::string agent_id;                  // a UUID in any of its text forms
    // Given by a caller that reads the whole reply as text: set once the gRPC
    // stream is open, and an encrypted reply then ends the turn with
    // kEncryptedSession. Without it (an agent tab) encrypted pieces are left
    // out and kEncryptedReply is said once in their place.
    std::shared_ptr<std::atomic<bool>> grpc_used;
    // Raised: the turn ends as a dropped TurnThread's does, and says nothing more.
    std::stop_token stop;
};

class TorvaneChatClient {
  public:
    // Runs the turn on the calling thread; everything comes out as events.
    static void run_turn(ChatTurn turn);
};

// A turn running on a thread of its own ("torvane-turn"). Dropping it ends
// the turn at once, whether it reads gRPC or server-sent events. The thread
// never outlives what it needs, and is never waited for.
class TurnThread {
  public:
    struct Control;
    explicit TurnThread(ChatTurn turn);
    ~TurnThread();
    TurnThread(TurnThread&&) noexcept = default;
    TurnThread& operator=(TurnThread&&) noexcept = default;
    TurnThread(const TurnThread&) = delete;
    TurnThread& operator=(const TurnThread&) = delete;

  private:
    std::shared_ptr<Control> control_;
};

} // namespace tallowin::torvane
