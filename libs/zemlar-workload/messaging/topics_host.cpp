/*
 * Answers a guest's topics calls by handing each to the machine's carrier. Each body turns its
 * arguments into owned values, works out whether they are at fault, and passes the fault, the
 * carrier call and a lowering function to `topics_call`, which admits the call, refuses or waits,
 * and builds the result. Refusals travel as an error value in `out[0]` while the body itself
 * returns success, so the guest reads them as an answer. Checks run before admission but are
 * reported after it, so an admission refusal wins over a bad argument.
 */
#include "zemlar-workload/shared_bodies.hpp"

#include "zemlar-workload/bus_checks.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/mail.hpp"
#include "zemlar-workload/messaging/carrier_wait.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/topics_checks.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace zemlar_workload {

namespace {

using Table = BodyTable<RunHost>;
using Params = std::span<Val>;

// Turns a check's result into the form `topics_call` takes as `bad`: nothing means the argument
// passed.
std::optional<std::string> text_of(const std::optional<TopicsError>& error) {
    if (!error) return std::nullopt;
    return error->text();
}

// Discriminant 0 is the absent case; a present case without a payload is read as absent too.
std::optional<uint64_t> optional_u64(const Val& v) {
    if (v.discriminant() == 0 || !v.payload()) return std::nullopt;
    return v.payload()->as_u64();
}

// Makes copies, since the strings are moved into a carrier call that may outlast the guest's call.
std::vector<std::string> strings_of(const Val& v) {
    std::vector<std::string> out;
    for (const auto& item : v.items())
        out.push_back(item.as_string());
    return out;
}

// Takes the items by value and moves each into `lower`, so strings and bodies are not copied again
// on the way to the guest.
template <class T, class Lower> Val list_of(std::vector<T> items, Lower lower) {
    std::vector<Val> out;
    out.reserve(items.size());
    for (auto& item : items)
        out.push_back(lower(std::move(item)));
    return Val::list(std::move(out));
}

// Records are built by position, without field names, so this order has to match the interface's
// record; the same holds for the three lowerings below.
Val topic_val(TopicEntry t) {
    return Val::record({Val::string(std::move(t.name)), Val::string(std::move(t.address)), Val::u32(t.subscribers),
                        Val::u32(t.waiting)});
}

Val subscriber_val(TopicSubscriber s) {
    return Val::record({Val::string(std::move(s.sender)), Val::string(std::move(s.persona)),
                        Val::string(std::move(s.persona_kind)), Val::bool_(s.kin), Val::bool_(s.admitted),
                        Val::u64(s.since_unix_ms)});
}

Val subscription_val(TopicSubscription s) {
    // The standing crosses as its number, so the enumerators must keep the order of the
    // interface's cases.
    return Val::record({Val::string(std::move(s.address)), Val::enum_(uint32_t(s.standing)), Val::bool_(s.wake),
                        Val::u64(s.since_unix_ms)});
}

Val message_val(TopicMessage m) {
    return Val::record({Val::string(std::move(m.id)), Val::string(std::move(m.topic)),
                        Val::string(std::move(m.message_id)), Val::bytes(std::move(m.body)), Val::u64(m.sent_unix_ms)});
}

// One topics call: admitted first, so a look and a computer that carries no
// topics refuse before anything else; then the call's own check (`bad`, a
// refusal text) and the carrier, waited for within the call's time. A
// refusal after the admission gives its mail send back; the carrier's own
// keeps it spent.
template <class Call, class Lower>
Val topics_call(RunHost& run, uint64_t mail_sends, std::optional<std::string> bad, Call call, Lower lower) {
    // `mail_sends` is 1 for calls that cost a send and 0 for the rest. The ticket remembers the
    // admission so that a later refusal can undo it.
    auto ticket = topics::admit(run, mail_sends);
    if (!ticket) return Val::err(refusal_val(ticket.error()));
    // Passing the ticket is what returns the send: a publish of 65,537 bytes is admitted with one
    // send, refused here, and leaves the count as it was.
    if (bad) return Val::err(refusal_val(topics::refusal(run, *ticket, *bad)));
    using Answer = decltype(call(std::declval<TopicsCarrier&>()));
    // The closure holds its own carrier pointer and arguments and nothing of this frame, because
    // the carrier may still be working when the wait gives up. With a 1,000 ms deadline and a
    // carrier that sleeps 30 seconds, the guest gets `kBusStale` while the collect goes on.
    auto answer = messaging::await_carrier<Answer>(
        [carrier = run.machine->topics, call = std::move(call)]() mutable { return call(*carrier); },
        messaging::carrier_bound(run), messaging::kBusStale);
    // Both the carrier's own errors and the timeout arrive as text and are parsed back into a
    // refusal; the ticket is not used here, so the send stays spent.
    if (!answer) return Val::err(refusal_val(obrixnet::Refusal::from_message(answer.error())));
    // A void answer has no value to lower, so this must be decided at compile time; the other
    // branch would not compile for it.
    if constexpr (std::is_void_v<typename Answer::value_type>)
        return Val::ok();
    else
        return Val::ok(lower(std::move(*answer)));
}

// Fills the `lower` parameter for calls whose answer is void; the void branch does not invoke it.
constexpr auto kNoLowering = [](auto&&) { return Val(); };

// For topics named by their bare part, such as "news"; calls that take a full address, such as
// "news@box", go through `parse_topic_name` instead.
std::optional<std::string> topic_name_fault(std::string_view name) {
    return text_of(topics::check_topic_part(name));
}

// The topic's name, then the subscriber's.
std::optional<std::string> sender_fault(std::string_view name, std::string_view sender) {
    // When both names are at fault, the guest hears about the topic's.
    if (auto bad = topic_name_fault(name)) return bad;
    return text_of(bus::check_name_part(sender, "a subscriber's name"));
}

std::optional<std::string> except_fault(std::span<const std::string> except) {
    // The count is checked before any address is parsed, so an overlong list costs no parsing.
    // Exactly `kExceptCap` topics pass.
    if (except.size() > topics::kExceptCap)
        return fmt::format("bus_malformed: a collect passes over at most {} topics", topics::kExceptCap);
    for (const auto& address : except)
        if (auto bad = text_of(topics::parse_topic_name(address))) return bad;
    return std::nullopt;
}

// Sees the number of ids and not the ids, so the same id sent 201 times is over a cap of 200.
std::optional<std::string> ack_fault(size_t ids) {
    auto ok = mail::check_ack_cap(ids);
    if (!ok) return std::move(ok).error();
    return std::nullopt;
}

} // namespace

// The keys are the function names guests import, so renaming one here breaks the guests that call
// it.
Table topics_bodies() {
    Table t;
    t.functions["declare"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, topic_name_fault(p[0].as_string()),
            [name = p[0].as_string()](TopicsCarrier& c) { return c.declare(name); }, topic_val);
        return {};
    };
    // Without arguments there is nothing to check, but the call still has to pass admission.
    t.functions["published"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, std::nullopt, [](TopicsCarrier& c) { return c.published(); },
            [](auto list) { return list_of(std::move(list), topic_val); });
        return {};
    };
    t.functions["retire"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, topic_name_fault(p[0].as_string()),
            [name = p[0].as_string()](TopicsCarrier& c) { return c.retire(name); }, Val::bool_);
        return {};
    };
    t.functions["publish"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        // `body` may point into `room`, so `room` has to stay in scope until `owned` has been
        // made.
        std::vector<uint8_t> room;
        const std::span<const uint8_t> body = list_bytes(p[1], room);
        const std::optional<uint64_t> life = optional_u64(p[3]);
        auto bad = topic_name_fault(p[0].as_string());
        // The name's fault comes first and is not overwritten. The check sees the lifetime as the
        // guest gave it, present or not; the default is filled in further down for the carrier.
        if (!bad) bad = topics::check_publish({.id = p[2].as_string(), .life_ms = life, .body = body});
        // The body is copied for the carrier only once it passed.
        std::vector<uint8_t> owned = bad ? std::vector<uint8_t>{} : std::vector<uint8_t>(body.begin(), body.end());
        // `owned` was chosen by looking at `bad`, so `bad` may be moved from here and no earlier.
        out[0] = topics_call(
            run, 1, std::move(bad),
            [name = p[0].as_string(), owned = std::move(owned), id = p[2].as_string(),
             life = life.value_or(topics::kLongestLifeMs)](TopicsCarrier& c) {
                return c.publish(name, owned, id, life);
            },
            kNoLowering);
        return {};
    };
    t.functions["subscribers"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, topic_name_fault(p[0].as_string()),
            [name = p[0].as_string()](TopicsCarrier& c) { return c.subscribers(name); },
            [](auto list) { return list_of(std::move(list), subscriber_val); });
        return {};
    };
    // Costs one mail send, as do refuse, subscribe and publish; the other calls in this table cost
    // none.
    t.functions["admit"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 1, sender_fault(p[0].as_string(), p[1].as_string()),
            [name = p[0].as_string(), sender = p[1].as_string()](TopicsCarrier& c) { return c.admit(name, sender); },
            kNoLowering);
        return {};
    };
    t.functions["refuse"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 1, sender_fault(p[0].as_string(), p[1].as_string()),
            [name = p[0].as_string(), sender = p[1].as_string()](TopicsCarrier& c) { return c.refuse(name, sender); },
            Val::bool_);
        return {};
    };
    // The subscriber names someone else's topic by its full address, so the whole address is
    // parsed and passed on unchanged.
    t.functions["subscribe"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 1, text_of(topics::parse_topic_name(p[0].as_string())),
            [address = p[0].as_string(), wake = p[1].as_bool()](TopicsCarrier& c) {
                return c.subscribe(address, wake);
            },
            subscription_val);
        return {};
    };
    t.functions["unsubscribe"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, text_of(topics::parse_topic_name(p[0].as_string())),
            [address = p[0].as_string()](TopicsCarrier& c) { return c.unsubscribe(address); }, Val::bool_);
        return {};
    };
    t.functions["subscriptions"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, std::nullopt, [](TopicsCarrier& c) { return c.subscriptions(); },
            [](auto list) { return list_of(std::move(list), subscription_val); });
        return {};
    };
    t.functions["collect"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<std::string> except = strings_of(p[1]);
        // One clamped limit serves both the request to the carrier and the trimming of its answer,
        // so the two cannot differ.
        const uint32_t limit = mail::clamp_fetch(p[0].as_u32());
        // Worked out in its own statement because the arguments below are evaluated in no fixed
        // order, and one of them moves `except` away.
        auto bad = except_fault(except);
        out[0] = topics_call(
            run, 0, std::move(bad),
            [limit, except = std::move(except)](TopicsCarrier& c) { return c.collect(limit, except); },
            [limit](std::vector<TopicMessage> list) {
                // A carrier that returns more than it was asked for is cut to the limit, keeping
                // the first messages.
                if (list.size() > limit) list.resize(limit);
                return list_of(std::move(list), message_val);
            });
        return {};
    };
    t.functions["ack"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<std::string> ids = strings_of(p[0]);
        // The size is read before the capture below empties `ids`.
        auto bad = ack_fault(ids.size());
        out[0] = topics_call(
            run, 0, std::move(bad), [ids = std::move(ids)](TopicsCarrier& c) { return c.ack(ids); }, kNoLowering);
        return {};
    };
    return t;
}

} // namespace zemlar_workload
