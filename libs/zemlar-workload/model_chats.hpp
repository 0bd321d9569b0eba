#pragma once
// The chats a machine has open with models, under the numbers of their
// handles: opening one, cancelling its turn and dropping its handle. A
// turn's answer is pumped by a task elsewhere; the machine's thread and
// that task share only the chat's event queue and the task's stop.

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/grant.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemlar_workload {

class TraceBuffer;

struct ChatToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    friend bool operator==(const ChatToolCall&, const ChatToolCall&) = default;
};
struct ChatMessage {
    std::string role;
    std::string content;
    std::vector<ChatToolCall> tool_calls;
    std::string tool_call_id;
    std::vector<std::vector<uint8_t>> images;
};
struct ChatToolSpec {
    std::string name;
    std::string description;
    std::string parameters;
};
struct ChatParams {
    uint32_t max_tokens = 0;
    float temperature = 0;
    std::vector<std::pair<std::string, std::string>> options;
};
struct ChatFinish {
    std::string reason;
    uint64_t tokens_in = 0;
    uint64_t tokens_out = 0;
    std::string model; // what actually answered
    std::optional<obrixnet::Refusal> error;
    friend bool operator==(const ChatFinish&, const ChatFinish&) = default;
};
// The record `model-entry`: `source` is "device" or "hub".
struct ChatModelEntry {
    std::string id;
    std::string name;
    std::string source;
    std::string provider_model;
    std::string family;
    uint32_t context_len = 0;
    bool native_tools = false;
    friend bool operator==(const ChatModelEntry&, const ChatModelEntry&) = default;
};
struct ChatEvent {
    enum class Kind : uint8_t { Text, Thinking, ToolCall, Done };
    Kind kind = Kind::Text;
    std::string text;
    ChatToolCall call;
    ChatFinish finish;
    friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};

namespace model {
// How a turn's last word reaches the guest: an error without a refusal gets
// one, a refusal makes the reason "error", no reason is "stop", and no
// model is the one the chat was opened with.
[[nodiscard]] ChatFinish finish_fixup(ChatFinish finish, std::string_view opened_with);
} // namespace model

// What has arrived of a turn; the pump writes, `poll` reads. It holds about
// 1 MiB before `offer` makes the pump wait, and nothing after its `done`.
class ChatQueue {
  public:
    static constexpr uint64_t kRoomBytes = 1'048'576;
    // What `event` weighs against the room: its text, its call, 64 for `done`.
    [[nodiscard]] static uint64_t size_of(const ChatEvent& event);

    // False once the turn was ended: the pump stops sending.
    bool push(ChatEvent event);
    // Appends `event` when it fits or the queue is empty and answers true;
    // otherwise keeps `on_room` for the next take that frees some. An ended
    // queue drops the event and answers true.
    bool offer(ChatEvent& event, std::function<void()> on_room);
    [[nodiscard]] std::vector<ChatEvent> take(uint32_t max);
    // Closes the queue to the pump and queues `done` after what had arrived;
    // a queue already ended keeps its own `done`.
    void end(ChatEvent done);
    [[nodiscard]] bool ended() const;
    [[nodiscard]] uint64_t bytes() const;

  private:
    mutable std::mutex m_lock;
    std::deque<ChatEvent> m_events;
    uint64_t m_bytes = 0;
    std::function<void()> m_on_room;
    bool m_ended = false;
};

// One chat: its model, its queue and the stop of the task pumping it.
class ModelChat {
  public:
    ModelChat(std::string model, std::shared_ptr<ChatQueue> queue, std::function<void()> stop_pump);
    ModelChat(const ModelChat&) = delete;
    ModelChat& operator=(const ModelChat&) = delete;
    ~ModelChat(); // stops the pump

    [[nodiscard]] const std::string& model() const { return m_model; }
    [[nodiscard]] bool running() const { return !m_queue->ended(); }
    [[nodiscard]] MonotonicInstant started() const { return m_started; }
    void set_started(MonotonicInstant at) { m_started = at; }
    // What the turn has spent so far, in tokens, when something counts it.
    void count_spending(std::function<uint64_t()> spent) { m_spent = std::move(spent); }
    [[nodiscard]] std::optional<uint64_t> spent() const { return m_spent ? std::optional(m_spent()) : std::nullopt; }
    // Stops the pump, then queues `done`; an empty `model` is this chat's,
    // and an "error" that names none gets one.
    void finish(ChatFinish finish);
    [[nodiscard]] std::vector<ChatEvent> poll(uint32_t max) { return m_queue->take(max); }

    // What the open booked, until the chat joins the table.
    void hold_ticket(ChargeTicket ticket) { m_ticket = ticket; }
    [[nodiscard]] std::optional<ChargeTicket> take_ticket() { return std::exchange(m_ticket, std::nullopt); }

    // Stops the pump and queues nothing.
    void stop();

  private:
    std::string m_model;
    std::shared_ptr<ChatQueue> m_queue;
    std::function<void()> m_stop_pump;
    std::optional<ChargeTicket> m_ticket;
    MonotonicInstant m_started{};
    std::function<uint64_t()> m_spent;
};

class ModelChats;

// What an open is checked against besides the turn itself.
struct ChatOpening {
    const ModelChats& chats;
    const GrantContext& grant;
    std::optional<MonotonicInstant> deadline; // the guest call's; none: no deadline
};

// Starts turns: chooses the model, checks caps and budgets, starts the pump.
class ModelChatOpener {
  public:
    virtual ~ModelChatOpener() = default;
    [[nodiscard]] virtual std::expected<std::unique_ptr<ModelChat>, obrixnet::Refusal>
    open(const ChatOpening& opening, std::string model, std::vector<ChatMessage> messages,
         std::vector<ChatToolSpec> tools, ChatParams params) = 0;
    // The models the machine may use, this computer's first.
    [[nodiscard]] virtual std::vector<ChatModelEntry> models(std::optional<MonotonicInstant> deadline);
};

class ModelChats {
  public:
    [[nodiscard]] ModelChat* find(uint32_t handle);
    // Enters `chat` under a new handle, never 0 and never one in use.
    [[nodiscard]] uint32_t add(std::unique_ptr<ModelChat> chat);
    // Ends the turn with "cancelled"; an unknown handle changes nothing.
    void cancel(uint32_t handle);
    void remove(uint32_t handle) { m_chats.erase(handle); }
    [[nodiscard]] bool empty() const { return m_chats.empty(); }
    [[nodiscard]] size_t size() const { return m_chats.size(); }
    // Chats whose `done` has not arrived yet.
    [[nodiscard]] size_t running() const;
    // Ends every running chat with `finish`.
    void fail_all(const ChatFinish& finish);

  private:
    std::unordered_map<uint32_t, std::unique_ptr<ModelChat>> m_chats;
    uint32_t m_next = 1;
};

// The charge tickets of a machine's open chats, settled by `poll` at `done`.
struct PendingChatTickets {
    std::vector<std::pair<uint32_t, ChargeTicket>> entries;
};

namespace model::Chat {
// Hands the four arguments to `opener` unchanged; the chat joins the table
// and what its open booked joins `tickets` (none: a machine without a grant).
[[nodiscard]] std::expected<uint32_t, obrixnet::Refusal>
open(ModelChats& chats, ModelChatOpener& opener, std::string model, std::vector<ChatMessage> messages,
     std::vector<ChatToolSpec> tools, ChatParams params, PendingChatTickets* tickets = nullptr,
     const GrantContext& grant = GrantContext{}, std::optional<MonotonicInstant> deadline = std::nullopt);
// At most `max` (1 to 256) of what arrived of the turn, oldest first. A
// signed grant without models ends every running chat first. Handing back
// a `done` settles the chat's ticket with what the turn spent and notes a
// `model.turn` in `trace`. An unknown handle has nothing.
[[nodiscard]] std::vector<ChatEvent> poll(ModelChats* chats, PendingChatTickets* tickets, const GrantContext& grant,
                                          uint32_t handle, uint32_t max, TraceBuffer* trace = nullptr);
// The guest dropped its handle: the chat goes without a `done`. Its ticket
// is settled to what the turn spent where that is counted; otherwise what
// the open booked stays charged.
void drop(ModelChats* chats, PendingChatTickets* tickets, uint32_t handle, const GrantContext& grant = GrantContext{});
} // namespace model::Chat

} // namespace zemlar_workload
