/*
 * Opens chats with a model backend and turns each obstacle on the way into a coded refusal. An
 * open passes the grant, the turn's checks, the host's caps and the model lookup before the
 * backend is asked to start; only a started turn gets a queue, a pump and a ModelChat. Backend
 * answers come through callbacks, and listing and starting share one deadline. The model cache and
 * the count of opens carry over from one open to the next; the cache has no lock here, so calls on
 * one object must not overlap.
 */
#include "zemlar-workload/model/chats.hpp"

#include "zemlar-workload/model/turn_check.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/wait.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zemlar_workload::model {

namespace {

constexpr std::string_view kChatsLog = "zemlar_workload::model";
constexpr auto kMostWait = std::chrono::seconds(3);
// Held back from the caller's deadline, so that some time is left to return once the wait has
// ended.
constexpr auto kCallMargin = std::chrono::milliseconds(50);

std::unexpected<obrixnet::Refusal> chat_refusal(std::string code, std::string message) {
    return std::unexpected(obrixnet::Refusal::make(std::move(code), std::move(message)));
}
std::unexpected<obrixnet::Refusal> not_in_time() {
    return chat_refusal("model_unavailable", "the model could not be reached in time; try again");
}

// A deadline 1 s away gives 950 ms, one 10 s away gives 3 s, and one 50 ms away or less gives
// zero, which list_within takes as no time to ask. The early return also keeps the result from
// going negative.
std::chrono::steady_clock::duration list_wait(std::optional<MonotonicInstant> deadline, MonotonicInstant now) {
    if (!deadline) return kMostWait;
    if (*deadline - now <= kCallMargin) return {};
    return std::min<std::chrono::steady_clock::duration>(*deadline - now - kCallMargin, kMostWait);
}

// Tool traffic already in the conversation counts as much as tools offered now, since open refuses
// both for a model without native tools.
bool uses_tools(const std::vector<ChatMessage>& messages, const std::vector<ChatToolSpec>& tools) {
    return !tools.empty() || std::ranges::any_of(messages, [](const ChatMessage& m) {
        return m.role == "tool" || !m.tool_calls.empty() || !m.tool_call_id.empty();
    });
}

uint64_t prompt_estimate(const std::vector<ChatMessage>& messages, const std::vector<ChatToolSpec>& tools) {
    uint64_t bytes = 0;
    for (const ChatMessage& m : messages) {
        bytes = saturating_add(bytes, m.content.size() + m.tool_call_id.size());
        for (const ChatToolCall& c : m.tool_calls)
            bytes = saturating_add(bytes, c.id.size() + c.name.size() + c.arguments.size());
    }
    for (const ChatToolSpec& t : tools)
        bytes = saturating_add(bytes, t.name.size() + t.description.size() + t.parameters.size());
    // Four bytes to a token, rounded up and at least 1: 10 bytes give 2 and a remainder, so 3.
    // Adding the remainder apart avoids the wrap that bytes + 3 would have at the saturated
    // maximum.
    return std::max<uint64_t>(1, bytes / 4 + (bytes % 4 != 0 ? 1 : 0));
}

// The backend's answer to `ask(answer)`, or none when it came after `deadline`.
template <class T, class Ask> std::optional<T> answer_by(WaitDeadline deadline, Ask ask) {
    // Shared with the callback, so an answer that comes after the deadline still has a slot to
    // land in when this function has returned. A reference to a local would dangle.
    auto slot = std::make_shared<OneSlot<T>>();
    ask([slot](T value) { slot->send(std::move(value)); });
    auto value = slot->receive_until(deadline);
    if (!value) return std::nullopt;
    return std::move(*value);
}

} // namespace

std::string model_refusal_text(std::string_view grant_refusal) {
    if (grant_refusal == "infer_refused: this machine has no model")
        return "model_not_allowed: this machine has no model";
    constexpr std::string_view kTokens = "infer_token_budget: ";
    // Only the code changes: "infer_token_budget: 500 tokens a minute; resets in 12 s" becomes
    // "model_budget: 500 tokens a minute; resets in 12 s". The prefix has to stay what
    // budget_refusal writes for Infer.
    if (grant_refusal.starts_with(kTokens)) return "model_budget: " + std::string(grant_refusal.substr(kTokens.size()));
    return std::string(grant_refusal);
}

BackendChats::BackendChats(BackendChatsSetup setup) : m_setup(std::move(setup)) {
    // From here on device_log can be used without a null test, and a missing backend overrides
    // whatever has_backend said.
    if (!m_setup.device_log) m_setup.device_log = std::make_shared<MinuteLog>();
    if (!m_setup.backend) m_setup.has_backend = false;
}

std::vector<ChatModelEntry> BackendChats::list_within(std::chrono::steady_clock::duration wait) {
    if (wait > std::chrono::steady_clock::duration::zero() && m_setup.backend) {
        auto listed =
            answer_by<std::vector<ChatModelEntry>>(std::chrono::steady_clock::now() + wait, [this](auto answer) {
                m_setup.backend->list_models(std::move(answer));
            });
        if (listed) {
            // The cache is replaced whole, so a model that is no longer listed can no longer be
            // opened. If an id is listed twice the later entry wins. Without an answer in time,
            // the cache and the last list both stay as they were.
            m_cache.clear();
            for (const ChatModelEntry& entry : *listed)
                m_cache.insert_or_assign(entry.id, entry);
            m_last_list = std::move(*listed);
            return m_last_list;
        }
    }
    base::log::debug(kChatsLog, "the model backend did not list its models in time; answering with the last list");
    return m_last_list;
}

std::vector<ChatModelEntry> BackendChats::models(std::optional<MonotonicInstant> deadline) {
    return list_within(list_wait(deadline, std::chrono::steady_clock::now()));
}

std::expected<std::unique_ptr<ModelChat>, obrixnet::Refusal>
BackendChats::open(const ChatOpening& opening, std::string model, std::vector<ChatMessage> messages,
                   std::vector<ChatToolSpec> tools, ChatParams params) {
    // Asked with an amount of 0; for a device model under a grant, the token estimate is booked
    // once the turn has started.
    auto admitted = Grant::admit_call(opening.grant, RungKind::Infer, 0);
    if (!admitted) return std::unexpected(obrixnet::Refusal::from_message(model_refusal_text(admitted.error())));
    // Where a signed grant sets its own figure, the host's matching cap steps aside: a calls
    // figure replaces kOpensAMinute, a token figure the device cap. Without one both stay false
    // and the host's caps apply.
    bool grant_calls = false, grant_tokens = false;
    if (opening.grant.has_grant() && opening.grant.grant->is_signed)
        if (const Rung* rung = opening.grant.grant->rung(RungKind::Infer)) {
            grant_calls = rung->budget.calls_per_minute != 0;
            grant_tokens = rung->budget.units_per_minute != 0 || rung->budget.units_per_day != 0;
        }

    // Must be taken before messages and tools are moved into the request.
    const uint64_t estimate = prompt_estimate(messages, tools);
    // Saturates, so a huge max_tokens cannot wrap round to a small booking.
    const uint64_t grant_estimate = saturating_add(params.max_tokens, estimate);
    if (auto checked = check_turn({.model = model, .messages = messages, .tools = tools, .options = params.options});
        !checked)
        return std::unexpected(std::move(checked.error()));
    if (!m_setup.has_backend) return chat_refusal("model_unavailable", "this computer has no model for this machine");
    // NaN and the infinities are replaced, so the backend gets a finite number.
    if (!std::isfinite(params.temperature)) params.temperature = -1.0F;
    if (opening.chats.size() >= kHeldChats)
        return chat_refusal(
            "model_busy",
            fmt::format("this machine is holding {} answers from a model already; let one go first", kHeldChats));
    if (opening.chats.running() >= kRunningChats)
        return chat_refusal(
            "model_busy",
            fmt::format("this machine already has {} model answers on the way; wait for one to finish", kRunningChats));

    const MonotonicInstant started = std::chrono::steady_clock::now();
    const auto wait = list_wait(opening.deadline, started);
    // One instant for both waits: if listing takes 2 s of a 3 s wait, the start has 1 s left.
    const WaitDeadline answer_deadline = started + wait;
    if (!grant_calls && m_opens.sum(m_setup.clock.monotonic()) >= kOpensAMinute)
        return chat_refusal(
            "model_budget",
            fmt::format("this machine has asked a model {} times in the last minute; try again in a minute",
                        kOpensAMinute));

    // Only a name not in the cache causes a new listing, so a cached entry may be older than what
    // the backend would list now.
    if (!m_cache.contains(model)) (void)list_within(wait);
    // An empty cache means no list has come, or an empty one, so the refusal speaks of the
    // computer and not of the name.
    if (m_cache.empty()) return chat_refusal("model_unavailable", "this computer has no model for this machine");
    auto found = m_cache.find(model);
    if (found == m_cache.end())
        return chat_refusal("model_unknown", "this machine has no model called " + clip_chars(model, 100));
    const ChatModelEntry entry = found->second;
    if (!entry.native_tools && uses_tools(messages, tools))
        return chat_refusal("model_invalid",
                            fmt::format("{} takes no tools; describe them in the conversation instead", entry.id));

    const bool device = entry.source == "device";
    // Tests what is already logged and not this turn's size, so the turn that crosses the cap is
    // still let through.
    if (device && !grant_tokens && m_setup.device_log->sum(m_setup.clock.monotonic()) >= m_setup.device_token_cap)
        return chat_refusal("model_budget", fmt::format("this machine has used the {} tokens a minute this computer's "
                                                        "model allows it; try again in a minute",
                                                        m_setup.device_token_cap));
    // With a wait of zero this refuses even a cached model. Leaving here keeps a late open out of
    // m_opens and starts no turn.
    if (std::chrono::steady_clock::now() >= answer_deadline) return not_in_time();
    // Counted before the start, so a start that fails or comes late uses up one of the minute's
    // opens too.
    m_opens.add(m_setup.clock.monotonic(), 1);

    ChatRequest request{.model = model,
                        .messages = std::move(messages),
                        .tools = std::move(tools),
                        .options = std::move(params.options),
                        .max_tokens = params.max_tokens,
                        .temperature = params.temperature};
    // Capturing request by reference works because answer_by calls this before it waits, while
    // request is still on the stack.
    auto started_turn = answer_by<StartAnswer>(answer_deadline, [this, &request](auto answer) {
        m_setup.backend->start_chat(std::move(request), std::move(answer));
    });
    // The outer layer is empty when time ran out; the inner one holds the backend's own refusal.
    if (!started_turn) return not_in_time();
    if (!*started_turn) return std::unexpected(std::move(started_turn->error()));

    // Made only now: a guard books what it guards when it goes, and a refused open spent nothing.
    auto guard = device ? std::make_shared<DeviceTokenGuard>(m_setup.device_log, m_setup.clock, estimate) : nullptr;
    auto queue = std::make_shared<ChatQueue>();
    auto stop = ChatPump::start({.stream = std::move(**started_turn),
                                 .queue = queue,
                                 .model = model,
                                 .guard = guard,
                                 .limit = m_setup.answer_limit});
    // The pump was given its own pointer to the queue above, so this one can be moved: the pump
    // and the chat share one queue.
    auto chat = std::make_unique<ModelChat>(model, std::move(queue), std::move(stop));
    chat->set_started(std::chrono::steady_clock::now());
    // The callback holds the guard too, so the guard lives until both the pump and the chat have
    // let go of it.
    if (guard) chat->count_spending([guard] { return guard->spent(); });
    if (device && opening.grant.has_grant()) {
        // Passes 0 calls because the call went through the grant above; this adds the tokens
        // alone. A prompt of 10 bytes with max_tokens 500 books 503. If the booking is refused,
        // the chat still opens, without a ticket.
        auto booked = RateWindow::admit(*opening.grant.meter, RungKind::Infer, Budget{}, 0, grant_estimate);
        if (booked) chat->hold_ticket(*booked);
    }
    return chat;
}

} // namespace zemlar_workload::model
