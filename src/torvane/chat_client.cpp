/*
 * Carries one chat turn from the agent's id to its closing event: a session is found or made, a
 * stream is opened, and its items are translated into ChatEvents. The same run function serves a
 * caller's own thread and the detached thread of TurnThread. Inside a Turn, events leave through
 * Turn::send, which ends the turn once the receiver refuses or the turn is dropped, and which
 * remembers whether a Done or Error was delivered. Control is the state shared between the side
 * that drops the turn and the thread that runs it.
 */
#include "torvane/chat_client.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "torvane-sdk/client.hpp"
#include "torvane-sdk/grpc_chat_stream.hpp"
#include "torvane/log_targets.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

namespace tallowin::torvane {

// Used from two threads. The mutex guards cancel_call and ties its storing to the raising of the
// stop; the stop source can be queried without it.
struct TurnThread::Control {
    std::mutex mu;
    std::stop_source stop;             // raised once: ends a server-sent-event read at once
    std::function<void()> cancel_call; // ends an open gRPC call

    [[nodiscard]] bool stopped() const { return stop.stop_requested(); }
    // A call opened after the drop is ended at once.
    void on_cancel(std::function<void()> cancel) {
        {
            std::lock_guard lock(mu);
            // Test and store happen under one lock, so no drop slips between them: it either finds
            // the stored call or has already raised the stop, and then the call is cancelled
            // below.
            if (!stop.stop_requested()) {
                cancel_call = std::move(cancel);
                return;
            }
        }
        cancel();
    }
    void cancel() {
        std::function<void()> call;
        {
            std::lock_guard lock(mu);
            // Raised before the call is taken and under the same lock, so an on_cancel that comes
            // later sees the stop.
            stop.request_stop();
            call = std::move(cancel_call);
        }
        // Run after the lock is released, so the callback does not hold up on_cancel or another
        // cancel. It is empty when no gRPC call was registered.
        if (call) call();
    }
};

namespace {

using torvane_sdk::ChatStreamEvent;
using Control = TurnThread::Control;

// Status words that say nothing the reply does not.
bool quiet_status(std::string_view status) {
    static constexpr std::array<std::string_view, 4> kQuiet{"running", "completed", "turn_complete", "no_active_run"};
    for (auto word : kQuiet)
        if (status == word) return true;
    return false;
}

// A plain cast would turn -1 into 18446744073709551615 tokens; here it becomes 0.
std::uint64_t not_negative(std::int64_t count) { return count < 0 ? 0 : static_cast<std::uint64_t>(count); }

// "{mark} {tool} → {text}", the text trimmed and cut to 160 characters.
std::string tool_result_line(std::string_view mark, std::string_view tool, std::string_view text) {
    constexpr std::size_t kMaxChars = 160;
    std::string shown(base::trim(text));
    // A text of 200 characters keeps its first 159 and gains the ellipsis, 160 in all; one of
    // exactly 160 stays whole.
    if (base::first_chars(shown, kMaxChars).size() < shown.size())
        shown = std::string(base::first_chars(shown, kMaxChars - 1)) + "…";
    // Without a tool name the arrow is left out too, as in "✓ done".
    if (tool.empty()) return fmt::format("{} {}", mark, shown);
    return fmt::format("{} {} → {}", mark, tool, shown);
}

// Folds only the letters A to Z; other bytes must match exactly. "FAILED" equals "failed".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The working state of one turn, used by the one thread that calls run. The control is borrowed
// and must outlive this object.
class Turn {
  public:
    Turn(ChatTurn turn, Control* control) : turn_(std::move(turn)), control_(control) {}

    void run() {
        const auto agent = torvane_sdk::Uuid::parse(turn_.agent_id);
        if (!agent) {
            (void)send({ChatEvent::Error{fmt::format("`{}` is not an agent id", turn_.agent_id)}});
            return;
        }
        agent_ = *agent;
        // resolve_session has already reported its own failure. The drop is checked again because
        // its requests may have taken a while.
        if (!resolve_session() || dropped()) return;
        if (turn_.grpc_url) {
            if (auto stream = open_grpc()) {
                read_grpc(*stream);
                // Once the gRPC stream has opened there is no way back to server-sent events, even
                // if it fails midway: falling back would send the message a second time.
                return finish();
            }
        }
        // open_grpc also comes back empty when a drop ended the call, and no second request may
        // follow that.
        if (!dropped()) stream_sse();
    }

  private:
    [[nodiscard]] bool dropped() const { return control_ && control_->stopped(); }

    // run has checked that the client is present before a Turn is built.
    const torvane_sdk::TorvaneClient& client() const { return *turn_.client; }

    // False once nobody listens or the turn was dropped: the turn then ends.
    bool send(ChatEvent event) {
        if (ended_ || dropped()) {
            ended_ = true;
            return false;
        }
        // Worked out before the event is moved into the callback.
        const bool final = std::holds_alternative<ChatEvent::Done>(event.value) ||
                           std::holds_alternative<ChatEvent::Error>(event.value);
        if (!turn_.events || !turn_.events(std::move(event))) {
            ended_ = true;
            return false;
        }
        // Set only after delivery, so finish relies on what the receiver really got.
        final_sent_ = final_sent_ || final;
        if (turn_.repaint) turn_.repaint();
        return true;
    }

    // The order is the caller's session, then the first active one in the listing, then a new one.
    // False means that no session could be made and that an Error was sent for it.
    bool resolve_session() {
        if (turn_.session_id && !turn_.session_id->empty()) {
            session_ = *turn_.session_id;
            return true;
        }
        auto sessions = client().list_sessions(agent_);
        if (sessions) {
            for (const auto& s : *sessions)
                if (s.is_active) {
                    session_ = s.session_id;
                    return true;
                }
        } else {
            // A failed listing is not fatal; control falls through to creating a session, just as
            // when no listed session is active.
            base::log::warn(kTorvaneLog, "torvane: list sessions failed ({}); creating a new one",
                            sessions.error().display());
        }
        auto created = client().create_session(agent_, {});
        if (!created) {
            (void)send({ChatEvent::Error{"session: " + created.error().display()}});
            return false;
        }
        session_ = created->session_id;
        return true;
    }

    std::optional<torvane_sdk::ChatChunkStream> open_grpc() {
        // A drop while the call waits for its first answer ends it too.
        const auto started = [this](std::function<void()> cancel) {
            if (control_) control_->on_cancel(std::move(cancel));
        };
        // A missing token goes out as an empty string. The started callback hands the call's
        // cancel function to the control.
        auto stream = torvane_sdk::grpc_chat_stream(*turn_.grpc_url, client().current_token().value_or(""),
                                                    {agent_.text(), session_, turn_.message}, started);
        if (!stream) {
            if (!dropped())
                base::log::warn(kTorvaneLog, "torvane: grpc stream_chat failed ({}); falling back to SSE",
                                stream.error().display());
            return std::nullopt;
        }
        // Set before the first item is read, so it already holds when the stream's first event
        // arrives.
        if (turn_.grpc_used) turn_.grpc_used->store(true);
        return std::move(*stream);
    }

    // An encrypted piece: the reader of the whole reply is told the turn
    // cannot be read here; a tab shows one note in place of the ciphertext.
    // False when the turn ends.
    bool sealed() {
        if (turn_.grpc_used) {
            (void)send({ChatEvent::Error{std::string(kEncryptedSession)}});
            // The Error is this turn's last word; with ended_ set, send lets nothing follow it.
            ended_ = true;
            return false;
        }
        // The exchange returns the old value: of three encrypted pieces the first sends the note,
        // and the other two only keep the turn going.
        if (std::exchange(sealed_noted_, true)) return true;
        return send({ChatEvent::Notice{std::string(kEncryptedReply)}});
    }

    void read_grpc(torvane_sdk::ChatChunkStream& stream) {
        // An empty item is the end of the stream, an item holding an error is a broken one. A
        // delivered Done does not end the loop; the stream's end or a refused event does.
        while (auto item = stream.next()) {
            if (!*item) {
                (void)send({ChatEvent::Error{item->error().display()}});
                return;
            }
            if (!on_grpc_event(std::move(**item))) return;
        }
    }

    // Returns whether to go on reading, which is mostly send's own answer; events that are skipped
    // return true.
    bool on_grpc_event(ChatStreamEvent event) {
        struct Visit {
            Turn& t;
            bool operator()(ChatStreamEvent::Text& e) {
                if (e.encrypted) return t.sealed();
                return t.send({ChatEvent::Text{std::move(e.content)}});
            }
            bool operator()(ChatStreamEvent::ToolCall& e) {
                if (e.encrypted) return t.sealed();
                return t.send({ChatEvent::ToolCall{std::move(e.tool_name), std::move(e.arguments_json)}});
            }
            bool operator()(ChatStreamEvent::ToolResult& e) {
                if (e.encrypted) return t.sealed();
                return t.send({ChatEvent::Notice{tool_result_line(e.success ? "✓" : "✗", e.tool_name, e.result)}});
            }
            bool operator()(ChatStreamEvent::Complete& e) {
                // The service may leave the id empty; the session the turn was opened with then
                // stands, so the next message continues it.
                std::string session = e.session_id.empty() ? t.session_ : std::move(e.session_id);
                return t.send(
                    {ChatEvent::Done{std::move(session), not_negative(e.input_tokens), not_negative(e.output_tokens)}});
            }
            bool operator()(ChatStreamEvent::Error& e) {
                if (e.error_code.empty()) return t.send({ChatEvent::Error{std::move(e.error_message)}});
                return t.send({ChatEvent::Error{e.error_code + ": " + e.error_message}});
            }
            bool operator()(ChatStreamEvent::Status& e) {
                if (quiet_status(e.status)) return true;
                return t.send({ChatEvent::Notice{std::move(e.status)}});
            }
            // Not shown; the counts reported to the receiver come from Complete.
            bool operator()(ChatStreamEvent::Usage&) { return true; }
        };
        return std::visit(Visit{*this}, event.value);
    }

    void stream_sse() {
        base::json::Writer body;
        body.begin_object().key("message").string(turn_.message).key("sessionId").string(session_).end_object();
        // Without a control the default stop token never fires, and the read runs until the stream
        // ends.
        auto stream = client().stream_events(fmt::format("/api/agent/{}/chat/stream", agent_.text()), body.take(),
                                             control_ ? control_->stop.get_token() : std::stop_token());
        if (!stream) {
            (void)send({ChatEvent::Error{"chat stream: " + stream.error().display()}});
            return;
        }
        while (auto data = stream->next()) {
            if (!*data) {
                (void)send({ChatEvent::Error{data->error().display()}});
                return finish();
            }
            auto chunk = torvane_sdk::read_chunk(**data);
            // A chunk that cannot be read ends the turn with an Error instead of being skipped.
            if (!chunk) {
                (void)send(
                    {ChatEvent::Error{torvane_sdk::TorvaneError::serialization(chunk.error().message).display()}});
                return finish();
            }
            if (!on_chunk(std::move(*chunk))) return finish();
        }
        finish();
    }

    bool on_chunk(torvane_sdk::StreamChunk chunk) {
        const std::string& type = chunk.type;
        // A caller with grpc_used set is refused on any encrypted chunk. For a tab only the kinds
        // that carry content count, so an encrypted "complete" still reaches its Done.
        if (chunk.encrypted && (turn_.grpc_used || type == "text" || type == "tool_call" || type == "tool_result"))
            return sealed();
        if (type == "text") return send({ChatEvent::Text{std::move(chunk.content)}});
        if (type == "error") return send({ChatEvent::Error{std::move(chunk.content)}});
        if (type == "status") {
            if (quiet_status(chunk.content)) return true;
            return send({ChatEvent::Notice{std::move(chunk.content)}});
        }
        if (type == "complete") {
            // A key that is missing or not readable as an unsigned number counts as 0.
            const auto count = [&](std::string_view key) -> std::uint64_t {
                const auto found = chunk.metadata.find(std::string(key));
                if (found == chunk.metadata.end()) return 0;
                return found->second.as_u64().value_or(0);
            };
            return send({ChatEvent::Done{session_, count("inputTokens"), count("outputTokens")}});
        }
        if (type == "tool_call") {
            std::string arguments;
            if (chunk.tool_input) arguments = base::json::to_text(*chunk.tool_input);
            return send({ChatEvent::ToolCall{chunk.tool_name.value_or(""), std::move(arguments)}});
        }
        if (type == "tool_result") return send({ChatEvent::Notice{sse_tool_result(chunk)}});
        return true; // a kind this client does not know
    }

    // Status "Failed", blank content, tool "grep" and errorMessage "timeout" give "✗ grep →
    // timeout". A failure looks at content, then errorMessage, then output; a success prefers the
    // output to the content.
    static std::string sse_tool_result(const torvane_sdk::StreamChunk& chunk) {
        const auto meta_text = [&](std::string_view key) -> const std::string* {
            const auto found = chunk.metadata.find(std::string(key));
            return found == chunk.metadata.end() ? nullptr : found->second.as_string();
        };
        const std::string tool = chunk.tool_name.value_or("");
        const std::string* status = meta_text("status");
        const bool failed = status && equals_ignoring_case(*status, "failed");
        const std::optional<std::string> output =
            chunk.tool_output ? std::optional(base::json::write(*chunk.tool_output)) : std::nullopt;
        if (!failed) return tool_result_line("✓", tool, output ? *output : chunk.content);
        std::string text;
        if (!base::trim(chunk.content).empty())
            text = chunk.content;
        else if (const std::string* message = meta_text("errorMessage"))
            text = *message;
        else if (output)
            text = *output;
        return tool_result_line("✗", tool, text);
    }

    // The end of the stream ends the turn; a turn that said neither Done nor
    // Error says Done now.
    void finish() {
        // After a drop or a refusal send lets nothing out, so calling this on every way out of a
        // stream is harmless.
        if (!final_sent_) (void)send({ChatEvent::Done{session_, 0, 0}});
    }

    ChatTurn turn_;
    Control* control_;
    torvane_sdk::Uuid agent_;
    std::string session_;
    bool final_sent_ = false;
    bool ended_ = false;
    bool sealed_noted_ = false;
};

void run(ChatTurn turn, Control* control) {
    if (!turn.client) {
        if (turn.events) (void)turn.events({ChatEvent::Error{"torvane: no agent-service client"}});
        return;
    }
    // With a control at hand, or a token that can never be raised, no bridge is needed.
    if (control || !turn.stop.stop_possible()) return Turn(std::move(turn), control).run();
    Control stopping;
    // Declared after stopping, so it is unregistered before the Control it refers to is destroyed.
    // A token already raised runs the callback right here, and the turn then starts out dropped.
    const std::stop_callback on_stop(turn.stop, [&stopping] { stopping.cancel(); });
    Turn(std::move(turn), &stopping).run();
}

} // namespace

void TorvaneChatClient::run_turn(ChatTurn turn) { run(std::move(turn), nullptr); }

TurnThread::TurnThread(ChatTurn turn) : control_(std::make_shared<Control>()) {
    // The thread's copy of the events survives a failed start, so the turn can still say why.
    auto events = turn.events;
    try {
        // The closure owns the turn and a share of the control, so both last until run returns,
        // even if the TurnThread is long gone. It is mutable because the turn is moved out of it.
        std::thread([control = control_, turn = std::move(turn)]() mutable {
            base::set_current_thread_name("torvane-turn");
            run(std::move(turn), control.get());
        }).detach();
    } catch (const std::system_error& e) {
        if (events) (void)events({ChatEvent::Error{fmt::format("torvane: the turn could not start ({})", e.what())}});
    }
}

TurnThread::~TurnThread() {
    // The pointer is null in an object that was moved from; its turn then belongs to the new owner
    // and must not be cancelled here.
    if (control_) control_->cancel();
}

} // namespace tallowin::torvane
