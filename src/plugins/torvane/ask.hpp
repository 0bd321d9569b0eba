#pragma once
// The one verb that makes an agent work: torvane.ask settles the session to
// talk in, streams one turn (gRPC first, server-sent events after) under a
// time limit, and answers with the reply and what the agent did.

#include "plugins/torvane/args.hpp"
#include "plugins/torvane/context.hpp"
#include "plugins/torvane/memory.hpp"
#include "plugins/torvane/turn_timer.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::torvane {
struct ChatEvent;
} // namespace tallowin::torvane

namespace tallowin::plugins::torvane {

struct AskLimits {
    std::chrono::milliseconds turn{270'000};   // the whole streamed reply
    std::chrono::milliseconds client{300'000}; // each request of the turn's client
};

// What one turn's events came to, each part bounded.
struct TurnResult {
    static constexpr std::size_t kReplyBytes = 65'536;
    std::string reply;
    bool capped = false;
    std::vector<std::string> tools;
    std::vector<std::string> failures; // notices that begin with "✗"
    bool finished = false;             // a completion or an error came
    std::optional<std::string> session;
    std::optional<std::string> error; // the first
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;

    void add(const tallowin::torvane::ChatEvent& event);
};

enum class SessionKind : std::uint8_t { New, Given, Continued };

struct TurnOutcome {
    std::string label;
    std::string session; // as shown
    SessionKind kind = SessionKind::New;
    TurnResult result;
    bool timed_out = false;
    bool through_grpc = false;
    std::chrono::milliseconds limit{270'000};
};

// The verb's answer, or its failure when the agent said nothing.
[[nodiscard]] Explained<std::string> render_turn(const TurnOutcome& outcome);

// Opens a session with the agent; learns the user's identity at this address.
[[nodiscard]] Explained<std::string> open_session(const TorvaneCallContext& context, TorvaneMemory& memory,
                                                  std::string_view label, const torvane_sdk::Uuid& agent);

// The texts that name the caller towards the service at `endpoint`.
[[nodiscard]] std::vector<std::string> my_identities(const TorvaneEndpoint& endpoint, const TorvaneMemory& memory);

// "HTTP error 502: <body>" as "HTTP 502: <message>", on one line.
[[nodiscard]] std::string tidy_sdk_error(std::string_view text);

// `grpc`: the gRPC address when it answered.
[[nodiscard]] Explained<std::string> ask_verb(const TorvaneCallContext& context, TorvaneMemory& memory,
                                              TurnTimer& timer, const AskLimits& limits,
                                              std::optional<std::string> grpc, const request::Ask& args);

} // namespace tallowin::plugins::torvane
