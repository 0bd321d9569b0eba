#include "zemlar-workload/model_chats.hpp"

#include <algorithm>
#include <cstdint>

namespace zemlar_workload {

bool ChatQueue::push(ChatEvent event) {
    std::lock_guard lock(m_lock);
    if (m_ended) return false;
    m_events.push_back(std::move(event));
    return true;
}

std::vector<ChatEvent> ChatQueue::take(uint32_t max) {
    std::lock_guard lock(m_lock);
    const size_t n = std::min<size_t>(max, m_events.size());
    std::vector<ChatEvent> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(std::move(m_events.front()));
        m_events.pop_front();
    }
    return out;
}

void ChatQueue::end(ChatEvent done) {
    std::lock_guard lock(m_lock);
    m_ended = true;
    m_events.push_back(std::move(done));
}

ModelChat::ModelChat(std::string model, std::shared_ptr<ChatQueue> queue, std::function<void()> stop_pump)
    : m_model(std::move(model)), m_queue(std::move(queue)), m_stop_pump(std::move(stop_pump)) {}

ModelChat::~ModelChat() { stop(); }

void ModelChat::stop() {
    if (auto s = std::exchange(m_stop_pump, nullptr)) s();
}

void ModelChat::finish(ChatFinish finish) {
    stop();
    if (finish.model.empty()) finish.model = m_model;
    if (finish.reason == "error" && !finish.error)
        finish.error = obrixnet::Refusal::make("model_backend", "the model failed without saying why");
    m_queue->end(ChatEvent{.kind = ChatEvent::Kind::Done, .text = {}, .call = {}, .finish = std::move(finish)});
}

ModelChat* ModelChats::find(uint32_t handle) {
    auto it = m_chats.find(handle);
    return it == m_chats.end() ? nullptr : it->second.get();
}

uint32_t ModelChats::add(std::unique_ptr<ModelChat> chat) {
    while (m_next == 0 || m_chats.contains(m_next))
        ++m_next;
    const uint32_t handle = m_next++;
    m_chats.emplace(handle, std::move(chat));
    return handle;
}

void ModelChats::cancel(uint32_t handle) {
    if (ModelChat* chat = find(handle))
        chat->finish(ChatFinish{.reason = "cancelled", .tokens_in = 0, .tokens_out = 0, .model = {}, .error = {}});
}

namespace model::Chat {

std::expected<uint32_t, obrixnet::Refusal> open(ModelChats& chats, ModelChatOpener& opener, std::string model,
                                                std::vector<ChatMessage> messages, std::vector<ChatToolSpec> tools,
                                                ChatParams params, PendingChatTickets* tickets) {
    auto chat = opener.open(std::move(model), std::move(messages), std::move(tools), std::move(params));
    if (!chat) return std::unexpected(std::move(chat.error()));
    std::optional<ChargeTicket> ticket = (*chat)->take_ticket();
    const uint32_t handle = chats.add(std::move(*chat));
    if (ticket && tickets) tickets->entries.emplace_back(handle, *ticket);
    return handle;
}

std::vector<ChatEvent> poll(ModelChats* chats, PendingChatTickets* tickets, const GrantContext& grant, uint32_t handle,
                            uint32_t max) {
    ModelChat* chat = chats ? chats->find(handle) : nullptr;
    if (!chat) return {};
    std::vector<ChatEvent> events = chat->poll(max);
    if (!tickets) return events;
    for (const auto& e : events) {
        if (e.kind != ChatEvent::Kind::Done) continue;
        auto it = std::ranges::find(tickets->entries, handle, &std::pair<uint32_t, ChargeTicket>::first);
        if (it == tickets->entries.end()) break;
        const uint64_t in = e.finish.tokens_in, out = e.finish.tokens_out;
        Grant::settle(grant, it->second, in > UINT64_MAX - out ? UINT64_MAX : in + out);
        tickets->entries.erase(it);
        break;
    }
    return events;
}

void drop(ModelChats* chats, PendingChatTickets* tickets, uint32_t handle) {
    if (chats) chats->remove(handle);
    if (!tickets) return;
    auto it = std::ranges::find(tickets->entries, handle, &std::pair<uint32_t, ChargeTicket>::first);
    if (it != tickets->entries.end()) tickets->entries.erase(it);
}

} // namespace model::Chat
} // namespace zemlar_workload
