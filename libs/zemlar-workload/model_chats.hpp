#pragma once
// The chats a machine has open with models, under the numbers of their
// handles: opening one, cancelling its turn and dropping its handle. A
// turn's answer is pumped by a task elsewhere; the machine's thread and
// that task share only the chat's event queue and the task's stop.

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
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemlar_workload {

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
struct ChatEvent {
    enum class Kind : uint8_t { Text, Thinking, ToolCall, Done };
    Kind kind = Kind::Text;
    std::string text;
    ChatToolCall call;
    ChatFinish finish;
    friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};

// What has arrived of a turn; the pump writes, `poll` reads.
class ChatQueue {
  public:
    // False once the turn was ended: the pump stops sending.
    bool push(ChatEvent event);
    [[nodiscard]] std::vector<ChatEvent> take(uint32_t max);
    // Closes the queue to the pump and queues `done` after what had arrived.
    void end(ChatEvent done);

  private:
    std::mutex m_lock;
    std::deque<ChatEvent> m_events;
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
    // Stops the pump, then queues `done`; an empty `model` is this chat's,
    // and an "error" that names none gets one.
    void finish(ChatFinish finish);
    [[nodiscard]] std::vector<ChatEvent> poll(uint32_t max) { return m_queue->take(max); }

    // What the open booked, until the chat joins the table.
    void hold_ticket(ChargeTicket ticket) { m_ticket = ticket; }
    [[nodiscard]] std::optional<ChargeTicket> take_ticket() { return std::exchange(m_ticket, std::nullopt); }

  private:
    void stop();
    std::string m_model;
    std::shared_ptr<ChatQueue> m_queue;
    std::function<void()> m_stop_pump;
    std::optional<ChargeTicket> m_ticket;
};

// Starts turns: chooses the model, checks caps and budgets, starts the pump.
class ModelChatOpener {
  public:
    virtual ~ModelChatOpener() = default;
    [[nodiscard]] virtual std::expected<std::unique_ptr<ModelChat>, obrixnet::Refusal>
    open(std::string model, std::vector<ChatMessage> messages, std::vector<ChatToolSpec> tools, ChatParams params) = 0;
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
[[nodiscard]] std::expected<uint32_t, obrixnet::Refusal> open(ModelChats& chats, ModelChatOpener& opener,
                                                              std::string model, std::vector<ChatMessage> messages,
                                                              std::vector<ChatToolSpec> tools, ChatParams params,
                                                              PendingChatTickets* tickets = nullptr);
// What arrived of the turn, oldest first; handing back its `done` settles
// the chat's ticket with the turn's tokens. An unknown handle has nothing.
[[nodiscard]] std::vector<ChatEvent> poll(ModelChats* chats, PendingChatTickets* tickets, const GrantContext& grant,
                                          uint32_t handle, uint32_t max);
// The guest dropped its handle: the chat goes without a `done`, and its
// ticket goes unsettled, so what was booked at the open stays charged.
void drop(ModelChats* chats, PendingChatTickets* tickets, uint32_t handle);
} // namespace model::Chat

} // namespace zemlar_workload
