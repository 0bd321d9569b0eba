#pragma once
// Chats through the local nexary gateway. On the gateway a chat is a run: the
// client opens its own connection, sends "studio.chat", receives the run's id
// and reads the run's event frames ("studio.token", "studio.done",
// "studio.failed") on the same connection. A run the client stops following
// before it ends is cancelled with "studio.cancel" from a thread of its own,
// so dropping a run never waits for the gateway.
//
// Each run does its blocking socket work on a worker thread of its own; the
// call or stream it hands out only polls that worker.

#include "ai/nexary.hpp"
#include "halvane/provider.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace tallowin::ai {

namespace nexary {

inline constexpr std::chrono::seconds kRunLimit{600};
inline constexpr std::chrono::seconds kCancelLimit{5};

// The frame when it is an event ("studio." …) of run `run_id`, else none.
[[nodiscard]] std::optional<::halvane::JsonValue> run_event(const ::halvane::JsonValue& frame, std::string_view run_id);

// The text after the last "</think>", leading white space removed; the text
// unchanged when there is no such marker.
[[nodiscard]] std::string_view strip_think(std::string_view text);

// The reply of a "studio.done" frame: the answer from result.message.content,
// else the run's text so far; usage from the frame's top-level "stats".
[[nodiscard]] ::halvane::ChatReply reply_from_done(const ::halvane::JsonValue& frame, std::string_view run_id,
                                                   std::string_view model, std::string_view text_so_far);

struct Ignore {};
// Ignore, a token's text, the finished run's reply, or the run's failure.
using EventOutcome = std::variant<Ignore, std::string, ::halvane::ChatReply, ::halvane::AiError>;

[[nodiscard]] EventOutcome event_step(const ::halvane::JsonValue& frame, std::string_view run_id,
                                      std::string_view model, std::string_view text_so_far);

// The members of "studio.chat" for a request and the chosen model.
[[nodiscard]] ::halvane::JsonValue chat_params(const ::halvane::ChatRequest& request, std::string_view model);

// Sends "studio.cancel" for the run on a new connection, within `limit`.
// Every failure is ignored.
void cancel_run(const std::filesystem::path& path, const std::string& run_id,
                std::chrono::milliseconds limit = kCancelLimit);

} // namespace nexary

class NexaryProvider final : public ::halvane::ChatProvider, public std::enable_shared_from_this<NexaryProvider> {
public:
    struct Options {
        std::filesystem::path socket_path = nexary::pipe_path();
        std::chrono::milliseconds run_limit = nexary::kRunLimit;
        std::chrono::milliseconds cancel_limit = nexary::kCancelLimit;
    };

    // `model` may be empty: the request's model, else the gateway's pick.
    [[nodiscard]] static std::shared_ptr<NexaryProvider> create(std::string model);
    [[nodiscard]] static std::shared_ptr<NexaryProvider> create(std::string model, Options options);

    [[nodiscard]] std::string_view name() const override { return "nexary"; }
    [[nodiscard]] std::span<const std::uint8_t> capabilities() const override;
    [[nodiscard]] ::halvane::ChatCall chat(::halvane::ChatRequest request) const override;
    [[nodiscard]] ::halvane::EventStream chat_stream(::halvane::ChatRequest request) const override;

    [[nodiscard]] const std::string& model() const { return model_; }
    [[nodiscard]] const Options& options() const { return options_; }

private:
    NexaryProvider(std::string model, Options options) : model_(std::move(model)), options_(std::move(options)) {}
    std::string model_;
    Options options_;
};

} // namespace tallowin::ai
