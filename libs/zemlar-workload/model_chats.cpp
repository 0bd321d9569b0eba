/*
 * Carries model turns from opening to settlement. An opener supplies a chat, the table gives it a
 * handle, a pump fills its queue, and `poll` hands the events out until `Done` brings the charge
 * to what was spent. `drop` is the other way out and may come at any point. The queue guards
 * itself with a lock, but the table and the ticket list have none, so their callers must keep to
 * one thread at a time. Tickets are filed under the chat's handle and erased once settled.
 */
#include "zemlar-workload/model_chats.hpp"

#include "zemlar-workload/model/turn_check.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/trace_event.hpp"

#include <algorithm>
#include <cstdint>

namespace zemlar_workload {

namespace model {

// Afterwards the reason is "error" exactly when a refusal is set. A refusal overrides whatever
// reason came with it, even "stop".
ChatFinish finish_fixup(ChatFinish finish, std::string_view opened_with) {
    if (finish.error)
        finish.reason = "error";
    else if (finish.reason == "error")
        finish.error = obrixnet::Refusal::make("model_backend", "the model failed without saying why");
    else if (finish.reason.empty())
        finish.reason = "stop";
    if (finish.model.empty()) finish.model = std::string(opened_with);
    return finish;
}

} // namespace model

// The same weight is added on arrival and subtracted on take, so it may depend only on content
// that stays unchanged while the event is queued.
uint64_t ChatQueue::size_of(const ChatEvent& event) {
    switch (event.kind) {
    case ChatEvent::Kind::Text:
    case ChatEvent::Kind::Thinking:
        return event.text.size();
    case ChatEvent::Kind::ToolCall:
        return event.call.id.size() + event.call.name.size() + event.call.arguments.size();
    case ChatEvent::Kind::Done:
        break;
    }
    return 64;
}

// Does not look at the room, so it can take the queue past kRoomBytes; only an ended queue turns
// an event away.
bool ChatQueue::push(ChatEvent event) {
    std::lock_guard lock(m_lock);
    if (m_ended) return false;
    m_bytes = saturating_add(m_bytes, size_of(event));
    m_events.push_back(std::move(event));
    return true;
}

// The event comes by reference so that after a false answer the caller still holds it whole and
// can offer it again.
bool ChatQueue::offer(ChatEvent& event, std::function<void()> on_room) {
    std::lock_guard lock(m_lock);
    // True here means there is nothing to wait for, not that the event was queued.
    if (m_ended) return true;
    const uint64_t size = size_of(event);
    // An event larger than the whole room still enters when no bytes are queued; otherwise it
    // would wait forever. With 1,000,000 bytes queued, 100,000 more would pass 1,048,576 and must
    // wait.
    if (m_bytes != 0 && saturating_add(m_bytes, size) > kRoomBytes) {
        // One callback is kept, so a later refused offer replaces it.
        m_on_room = std::move(on_room);
        return false;
    }
    m_bytes = saturating_add(m_bytes, size);
    m_events.push_back(std::move(event));
    return true;
}

std::vector<ChatEvent> ChatQueue::take(uint32_t max) {
    // Moved out under the lock but called after it is released: a callback that offers again takes
    // the same non-recursive mutex and would deadlock inside the block.
    std::function<void()> on_room;
    std::vector<ChatEvent> out;
    {
        std::lock_guard lock(m_lock);
        const size_t n = std::min<size_t>(max, m_events.size());
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            // Weighed before the move, which may leave the strings empty. The min keeps the count
            // from going below zero after a saturated sum.
            m_bytes -= std::min(m_bytes, size_of(m_events.front()));
            out.push_back(std::move(m_events.front()));
            m_events.pop_front();
        }
        // Cleared as it is taken, so it runs once. A take that removes nothing leaves it waiting.
        if (n > 0) on_room = std::exchange(m_on_room, nullptr);
    }
    if (on_room) on_room();
    return out;
}

void ChatQueue::end(ChatEvent done) {
    std::lock_guard lock(m_lock);
    if (m_ended) return;
    // Set under the same lock as the append, so nothing from the pump can slip in behind `done`.
    // The room is not checked: the last word has to fit.
    m_ended = true;
    m_bytes = saturating_add(m_bytes, size_of(done));
    m_events.push_back(std::move(done));
}

bool ChatQueue::ended() const {
    std::lock_guard lock(m_lock);
    return m_ended;
}

uint64_t ChatQueue::bytes() const {
    std::lock_guard lock(m_lock);
    return m_bytes;
}

ModelChat::ModelChat(std::string model, std::shared_ptr<ChatQueue> queue, std::function<void()> stop_pump)
    : m_model(std::move(model)), m_queue(std::move(queue)), m_stop_pump(std::move(stop_pump)) {}

ModelChat::~ModelChat() { stop(); }

void ModelChat::stop() {
    // Emptied before the call, so the pump is stopped at most once, however often `finish`, `drop`
    // and the destructor come here.
    if (auto s = std::exchange(m_stop_pump, nullptr)) s();
}

void ModelChat::finish(ChatFinish finish) {
    stop();
    // If the turn had already ended, the queue keeps its earlier `Done` and this one is discarded.
    m_queue->end(ChatEvent{.kind = ChatEvent::Kind::Done,
                           .text = {},
                           .call = {},
                           .finish = model::finish_fixup(std::move(finish), m_model)});
}

std::vector<ChatModelEntry> ModelChatOpener::models(std::optional<MonotonicInstant>) { return {}; }

ModelChat* ModelChats::find(uint32_t handle) {
    auto it = m_chats.find(handle);
    return it == m_chats.end() ? nullptr : it->second.get();
}

uint32_t ModelChats::add(std::unique_ptr<ModelChat> chat) {
    // The counter wraps to 0 after 4,294,967,295. It then moves on to 1, or to 2 if a chat still
    // holds 1.
    while (m_next == 0 || m_chats.contains(m_next))
        ++m_next;
    const uint32_t handle = m_next++;
    m_chats.emplace(handle, std::move(chat));
    return handle;
}

void ModelChats::cancel(uint32_t handle) {
    // The chat stays in the table, so the guest can still poll what had arrived and the `Done`
    // after it.
    if (ModelChat* chat = find(handle))
        chat->finish(ChatFinish{.reason = "cancelled", .tokens_in = 0, .tokens_out = 0, .model = {}, .error = {}});
}

size_t ModelChats::running() const {
    return size_t(std::ranges::count_if(m_chats, [](const auto& entry) { return entry.second->running(); }));
}

void ModelChats::fail_all(const ChatFinish& finish) {
    for (auto& [handle, chat] : m_chats)
        if (chat->running()) chat->finish(finish);
}

namespace model::Chat {

namespace {

using TicketEntry = std::pair<uint32_t, ChargeTicket>;

constexpr std::string_view kNoModelHere = "model_not_allowed: this machine has no model";
constexpr uint32_t kPollMost = 256;

// Settles the ticket held under `handle` to `spent`, if there is one.
void settle_ticket(PendingChatTickets& tickets, const GrantContext& grant, uint32_t handle, uint64_t spent) {
    // Finding no entry is normal: the open booked nothing, or the ticket was settled before.
    auto it = std::ranges::find(tickets.entries, handle, &TicketEntry::first);
    if (it == tickets.entries.end()) return;
    Grant::settle(grant, it->second, spent);
    tickets.entries.erase(it);
}

void note_turn(TraceBuffer& trace, const ChatFinish& finish, uint64_t ms) {
    trace.push(TraceEvent::host("model.turn", {{"model", std::string(first_chars(finish.model, 120))},
                                               {"finish", std::string(first_chars(finish.reason, 32))},
                                               {"tokens_in", std::to_string(finish.tokens_in)},
                                               {"tokens_out", std::to_string(finish.tokens_out)},
                                               {"ms", std::to_string(ms)}}));
}

} // namespace

std::expected<uint32_t, obrixnet::Refusal> open(ModelChats& chats, ModelChatOpener& opener, std::string model,
                                                std::vector<ChatMessage> messages, std::vector<ChatToolSpec> tools,
                                                ChatParams params, PendingChatTickets* tickets,
                                                const GrantContext& grant, std::optional<MonotonicInstant> deadline) {
    auto chat = opener.open(ChatOpening{.chats = chats, .grant = grant, .deadline = deadline}, std::move(model),
                            std::move(messages), std::move(tools), std::move(params));
    if (!chat) return std::unexpected(std::move(chat.error()));
    // Taken before the chat is moved into the table, because the local pointer is empty after
    // that. It can be filed only once `add` has given the handle.
    std::optional<ChargeTicket> ticket = (*chat)->take_ticket();
    const uint32_t handle = chats.add(std::move(*chat));
    if (ticket && tickets) tickets->entries.emplace_back(handle, *ticket);
    return handle;
}

std::vector<ChatEvent> poll(ModelChats* chats, PendingChatTickets* tickets, const GrantContext& grant, uint32_t handle,
                            uint32_t max, TraceBuffer* trace) {
    if (!chats) return {};
    // Checked before the lookup, so it ends every running chat and not just the polled one. The
    // polled chat can then hand out its error `Done` in this same call.
    if (grant.has_grant() && grant.grant->is_signed && !grant.grant->rung(RungKind::Infer))
        chats->fail_all(ChatFinish{.reason = "error",
                                   .tokens_in = 0,
                                   .tokens_out = 0,
                                   .model = {},
                                   .error = obrixnet::Refusal::from_message(kNoModelHere)});
    ModelChat* chat = chats->find(handle);
    if (!chat) return {};
    // A max of 0 is read as 1 and 1,000 as 256.
    std::vector<ChatEvent> events = chat->poll(max == 0 ? 1 : std::min(max, kPollMost));
    for (const auto& e : events) {
        if (e.kind != ChatEvent::Kind::Done) continue;
        // A live count wins over the reported tokens. Without one, 900 in and 100 out settle as
        // 1,000.
        const uint64_t spent = chat->spent().value_or(saturating_add(e.finish.tokens_in, e.finish.tokens_out));
        if (tickets) settle_ticket(*tickets, grant, handle, spent);
        if (trace) note_turn(*trace, e.finish, whole_ms_between(chat->started(), std::chrono::steady_clock::now()));
    }
    return events;
}

void drop(ModelChats* chats, PendingChatTickets* tickets, uint32_t handle, const GrantContext& grant) {
    std::optional<uint64_t> spent;
    if (chats) {
        if (ModelChat* chat = chats->find(handle)) {
            chat->stop(); // a stopped pump's guard has booked what the turn spent
            spent = chat->spent();
        }
        // Destroys the chat along with its counter and unread events, which is why `spent` is read
        // above.
        chats->remove(handle);
    }
    if (!tickets) return;
    if (spent) {
        settle_ticket(*tickets, grant, handle, *spent);
        return;
    }
    // A chat already polled to its `Done` with these tickets has no entry left here, so dropping
    // it changes no charge.
    auto it = std::ranges::find(tickets->entries, handle, &TicketEntry::first);
    if (it != tickets->entries.end()) tickets->entries.erase(it);
}

} // namespace model::Chat
} // namespace zemlar_workload
