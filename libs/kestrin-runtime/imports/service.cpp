/*
 * Answers the imports that reach beyond the instance: prompts, questions, host calls and realtime
 * topics. A request reads its strings, takes an id through open_request and queues an event in the
 * outbox, so the caller gets an id at once instead of waiting; close_request ends it later.
 * Subscriptions are kept in the state and sent to the bridge as one whole list, while a published
 * message goes straight to the bridge. Refused requests and subscriptions answer -1.
 */
#include "kestrin-runtime/imports/service.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace kestrin_runtime {

namespace {

using Answer = std::expected<double, std::string>;
using Args = std::span<const double>;

// An id for a request of `kind`, or nothing when 64 of them wait already.
std::optional<std::uint32_t> open_request(HostState& s, RequestClass kind) {
    // Counted per kind, so a full set of prompts doesn't block a host call.
    const auto open = std::ranges::count_if(s.pending, [&](const auto& entry) { return entry.second == kind; });
    if (std::size_t(open) >= kMaxPendingPerClass) return std::nullopt;
    const std::int32_t id = s.next_request_id;
    // After 2147483647 the next id is 1: adding one would overflow, and a negative id would read
    // as a refusal.
    s.next_request_id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    s.pending.insert_or_assign(std::uint32_t(id), kind);
    return std::uint32_t(id);
}

Answer text_prompt(HostState& s, Args a) {
    if (!s.has(Capability::InputKeyboard)) return -1.0;
    auto question = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    // Read only if the first string was, so a bad pointer is noted once per call. The id is opened
    // after both, so a failed read leaves nothing in pending.
    auto initial = question ? s.read_str(import_arg(a, 2), import_arg(a, 3), kTextCap) : std::nullopt;
    if (!question || !initial) {
        s.note_bad_pointer("text_prompt");
        return -1.0;
    }
    const auto id = open_request(s, RequestClass::TextPrompt);
    if (!id) return -1.0;
    s.outbox.emplace_back(host_event::TextPrompt{*id, std::move(*question), std::move(*initial)});
    return double(*id);
}

Answer ai(HostState& s, Args a) {
    if (!s.has(Capability::Ai)) return -1.0;
    auto question = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    if (!question) {
        s.note_bad_pointer("ai");
        return -1.0;
    }
    const auto id = open_request(s, RequestClass::AiQuestion);
    if (!id) return -1.0;
    s.outbox.emplace_back(host_event::AiQuestion{*id, std::move(*question)});
    return double(*id);
}

Answer host_call(HostState& s, Args a) {
    if (!s.has(Capability::HostCall)) return -1.0;
    auto verb = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    auto details = verb ? s.read_str(import_arg(a, 2), import_arg(a, 3), kTextCap) : std::nullopt;
    if (!verb || !details) {
        s.note_bad_pointer("host_call");
        return -1.0;
    }
    // Opened before the verb is checked, because the refusal of an undeclared verb needs an id to
    // answer under. Undeclared verbs therefore also get -1 while the limit of waiting host calls
    // is reached.
    const auto id = open_request(s, RequestClass::HostCall);
    if (!id) return -1.0;
    if (std::ranges::find(s.declared_host_calls, *verb) != s.declared_host_calls.end()) {
        s.outbox.emplace_back(host_event::HostCall{*id, std::move(*verb), std::move(*details)});
        return double(*id);
    }
    // An undeclared verb never reaches the host; the kestrin hears why under its id.
    s.pending.erase(*id);
    // With no room for the explanation the caller gets -1 at once; the id is spent but no longer
    // pending.
    if (s.queued_answers.size() >= kMaxQueuedAnswers) return -1.0;
    s.queued_answers.push_back(
        QueuedAnswer{"this kestrin didn't declare " + *verb, std::uint32_t(RequestClass::HostCall), *id, false});
    return double(*id);
}

Answer realtime_subscribe(HostState& s, Args a) {
    if (!s.has(Capability::Realtime) || !s.realtime_allowed) return -1.0;
    auto topic = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    if (!topic) {
        s.note_bad_pointer("realtime_subscribe");
        return -1.0;
    }
    // Subscribing again gives the same id and sends nothing. This comes before the limit, so a
    // known topic still answers when the table is full.
    if (auto known = s.subscriptions.find(*topic); known != s.subscriptions.end()) return double(known->second);
    if (s.subscriptions.size() >= kMaxSubscriptions) return -1.0;
    const std::int32_t id = s.next_subscription_id++;
    s.subscriptions.emplace(std::move(*topic), id);
    // Until announce_subscriptions has run once, topics are only stored; that first call sends
    // them all.
    if (s.realtime_live) announce_subscriptions(s);
    return double(id);
}

Answer realtime_publish(HostState& s, Args a) {
    if (!s.has(Capability::Realtime) || !s.realtime_allowed) return 0.0;
    auto topic = s.read_str(import_arg(a, 0), import_arg(a, 1), kTextCap);
    auto payload = topic ? s.read_str(import_arg(a, 2), import_arg(a, 3), kTextCap) : std::nullopt;
    if (!topic || !payload) {
        s.note_bad_pointer("realtime_publish");
        return 0.0;
    }
    if (s.bridge) s.bridge->send(bridge_message::Publish{std::move(*topic), std::move(*payload)}, s.channel);
    return 0.0;
}

constexpr std::array kService{
    NamedBody{"text_prompt", &text_prompt},
    NamedBody{"host_call", &host_call},
    NamedBody{"ai", &ai},
    NamedBody{"realtime_subscribe", &realtime_subscribe},
    NamedBody{"realtime_publish", &realtime_publish},
};

} // namespace

// Ends a request only if the kind matches. A wrong kind, or a second answer to the same id, gives
// false and leaves pending as it was.
bool close_request(HostState& state, RequestClass kind, std::uint32_t id) {
    const auto open = state.pending.find(id);
    if (open == state.pending.end() || open->second != kind) return false;
    state.pending.erase(open);
    return true;
}

std::vector<std::string> subscribed_topics(const HostState& state) {
    // The id comes first in the pair so that sorting gives the order of subscribing: b with id 1
    // and a with id 2 come out as b, a.
    std::vector<std::pair<std::int32_t, std::string>> by_id;
    by_id.reserve(state.subscriptions.size());
    for (const auto& [topic, id] : state.subscriptions)
        by_id.emplace_back(id, topic);
    std::ranges::sort(by_id);
    std::vector<std::string> topics;
    topics.reserve(by_id.size());
    for (auto& [id, topic] : by_id)
        topics.push_back(std::move(topic));
    return topics;
}

// Sends the whole list, since a Subscriptions message replaces the one before. The flag is set
// even without a bridge, and from then on each new topic in realtime_subscribe calls this again.
void announce_subscriptions(HostState& state) {
    state.realtime_live = true;
    if (state.bridge) state.bridge->send(bridge_message::Subscriptions{subscribed_topics(state)}, state.channel);
}

void add_service_bodies(HostBodies& bodies) { add_bodies(bodies, kService); }

} // namespace kestrin_runtime
