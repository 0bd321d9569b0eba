/*
 * Builds two tables of host function bodies, one for topics and one for the bus, that turn wasm
 * parameters into C++ calls and the answers back into Vals. A topics body reads its parameters,
 * works out any refusal text and hands both to one shared helper, which admits the call, runs the
 * carrier and lowers the result. The bus bodies take a shorter path that ends in a refusal, either
 * from a failed check or from the carrier. Refusals travel as an error value in out[0] while the
 * body itself returns success, so they are not failed wasm::Results.
 */
#include "zemlar-workload/shared_bodies.hpp"

#include "zemlar-workload/bus_checks.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/topics_checks.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace zemlar_workload {

namespace {

using Table = BodyTable<RunHost>;
using Params = std::span<Val>;

// None stays none, so a passed check reaches the callers as "no refusal"; an error becomes its
// "<code>: <message>" text.
std::optional<std::string> text_of(const std::optional<TopicsError>& error) {
    if (!error) return std::nullopt;
    return error->text();
}

// An option counts as none when its discriminant is 0 or it has no payload. Testing both keeps the
// line below from dereferencing a null pointer.
std::optional<std::string> optional_string(const Val& v) {
    if (v.discriminant() == 0 || !v.payload()) return std::nullopt;
    return v.payload()->as_string();
}

std::optional<uint64_t> optional_u64(const Val& v) {
    if (v.discriminant() == 0 || !v.payload()) return std::nullopt;
    return v.payload()->as_u64();
}

std::vector<std::string> strings_of(const Val& v) {
    std::vector<std::string> out;
    for (const auto& item : v.items())
        out.push_back(item.as_string());
    return out;
}

// Uses up the vector: each item is moved into lower and the order is kept. An empty vector gives
// an empty list, not an error.
template <class T, class Lower> Val list_of(std::vector<T> items, Lower lower) {
    std::vector<Val> out;
    out.reserve(items.size());
    for (auto& item : items)
        out.push_back(lower(std::move(item)));
    return Val::list(std::move(out));
}

// Record fields are given by position, without names, so their order here has to match the record
// the guest expects. The same holds for the three lowerings that follow.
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
    // The standing goes out as its bare enum number, so reordering that enum would change what the
    // guest reads.
    return Val::record({Val::string(std::move(s.address)), Val::enum_(uint32_t(s.standing)), Val::bool_(s.wake),
                        Val::u64(s.since_unix_ms)});
}

Val message_val(TopicMessage m) {
    return Val::record({Val::string(std::move(m.id)), Val::string(std::move(m.topic)),
                        Val::string(std::move(m.message_id)), Val::bytes(std::move(m.body)), Val::u64(m.sent_unix_ms)});
}

// One topics call: admitted first, so a look and a computer that carries no
// topics refuse before anything else; then the call's own check (`bad`, a
// refusal text) and the carrier. A refusal after the admission gives its
// mail send back.
template <class Call, class Lower>
Val topics_call(RunHost& run, uint64_t mail_sends, std::optional<std::string> bad, Call call, Lower lower) {
    // The caller has already worked out bad, but it is looked at only after admission. A malformed
    // name inside a look is therefore answered with bus_no_route, not bus_malformed.
    auto ticket = topics::admit(run, mail_sends);
    if (!ticket) return Val::err(refusal_val(ticket.error()));
    if (bad) return Val::err(refusal_val(topics::refusal(run, *ticket, *bad)));
    // admit hands out a ticket only when run.machine and its topics carrier are both set, which is
    // why neither pointer is tested again here.
    auto answer = call(*run.machine->topics);
    if (!answer) return Val::err(refusal_val(topics::refusal(run, *ticket, answer.error())));
    // When the carrier's answer holds void there is no value to lower, so the other branch is
    // dropped at compile time and success is a bare ok.
    if constexpr (std::is_void_v<typename decltype(answer)::value_type>)
        return Val::ok();
    else
        return Val::ok(lower(std::move(*answer)));
}

// Fills the lower parameter for carrier calls that answer nothing; with a void value type
// topics_call never invokes it.
constexpr auto kNoLowering = [](auto&&) { return Val(); };

} // namespace

Table topics_bodies() {
    Table t;
    t.functions["declare"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        // The lambda may capture p by reference because topics_call runs it before returning and
        // does not keep it.
        out[0] = topics_call(
            run, 0, std::nullopt, [&](TopicsCarrier& c) { return c.declare(p[0].as_string()); }, topic_val);
        return {};
    };
    t.functions["published"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, std::nullopt, [](TopicsCarrier& c) { return c.published(); },
            [](auto list) { return list_of(std::move(list), topic_val); });
        return {};
    };
    t.functions["retire"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, std::nullopt, [&](TopicsCarrier& c) { return c.retire(p[0].as_string()); }, Val::bool_);
        return {};
    };
    t.functions["publish"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        // body is a span that owns nothing, so room and p[1] must stay alive and unchanged until
        // the carrier's publish has returned.
        const std::span<const uint8_t> body = list_bytes(p[1], room);
        // A missing life skips the range check, and the carrier is then given kLongestLifeMs. A
        // life of 0 is not a missing one: it is under 1'000 ms and gets refused.
        const std::optional<uint64_t> life = optional_u64(p[3]);
        auto bad = topics::check_publish({.id = p[2].as_string(), .life_ms = life, .body = body});
        out[0] = topics_call(
            run, 1, std::move(bad),
            [&](TopicsCarrier& c) {
                return c.publish(p[0].as_string(), body, p[2].as_string(), life.value_or(topics::kLongestLifeMs));
            },
            kNoLowering);
        return {};
    };
    t.functions["subscribers"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, std::nullopt, [&](TopicsCarrier& c) { return c.subscribers(p[0].as_string()); },
            [](auto list) { return list_of(std::move(list), subscriber_val); });
        return {};
    };
    // Only the subscriber's name in p[1] is checked here; the topic in p[0] goes to the carrier as
    // it came. The same split applies to refuse.
    t.functions["admit"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 1, text_of(bus::check_name_part(p[1].as_string(), "a subscriber's name")),
            [&](TopicsCarrier& c) { return c.admit(p[0].as_string(), p[1].as_string()); }, kNoLowering);
        return {};
    };
    t.functions["refuse"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 1, text_of(bus::check_name_part(p[1].as_string(), "a subscriber's name")),
            [&](TopicsCarrier& c) { return c.refuse(p[0].as_string(), p[1].as_string()); }, Val::bool_);
        return {};
    };
    // p[0] has to be a full address such as prices@ticker. A plain "prices" fails for lack of an
    // @, and the mail send booked by the admission is given back.
    t.functions["subscribe"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 1, text_of(topics::parse_topic_name(p[0].as_string())),
            [&](TopicsCarrier& c) { return c.subscribe(p[0].as_string(), p[1].as_bool()); }, subscription_val);
        return {};
    };
    // Takes the same address form as subscribe, but is admitted with 0 mail sends.
    t.functions["unsubscribe"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, text_of(topics::parse_topic_name(p[0].as_string())),
            [&](TopicsCarrier& c) { return c.unsubscribe(p[0].as_string()); }, Val::bool_);
        return {};
    };
    t.functions["subscriptions"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = topics_call(
            run, 0, std::nullopt, [](TopicsCarrier& c) { return c.subscriptions(); },
            [](auto list) { return list_of(std::move(list), subscription_val); });
        return {};
    };
    t.functions["collect"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        const std::vector<std::string> except = strings_of(p[1]);
        std::optional<std::string> bad;
        // Stops at the first bad address, so bad holds that one's text. With {"prices@ticker",
        // "Prices@ticker"} the first leaves it none and the second sets it because of the capital
        // P. An empty list leaves it none.
        for (const auto& address : except)
            if ((bad = text_of(topics::parse_topic_name(address)))) break;
        out[0] = topics_call(
            run, 0, std::move(bad), [&](TopicsCarrier& c) { return c.collect(p[0].as_u32(), except); },
            [](auto list) { return list_of(std::move(list), message_val); });
        return {};
    };
    t.functions["ack"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        const std::vector<std::string> ids = strings_of(p[0]);
        out[0] = topics_call(
            run, 0, std::nullopt, [&](TopicsCarrier& c) { return c.ack(ids); }, kNoLowering);
        return {};
    };
    return t;
}

namespace {

// A recipient without a payload gets an empty name and is left to check_recipient to judge. The
// discriminant is cast straight to RecipientKind, so the guest's case order and that enum's
// numbers must agree. The name is a view and owns no text.
bus::Recipient recipient_of(const Val& v) {
    const Val* name = v.payload();
    return {.kind = bus::RecipientKind(v.discriminant()), .name = name ? std::string_view(name->as_string()) : ""};
}

// What every bus call answers once its checks passed: the carrier's refusal,
// since this computer seals and sends nothing yet.
Val not_carried(const RunHost& run) {
    // Having no machine and having no bus carrier are treated alike: both fall through to the
    // fixed bus_cannot_seal text, as does a carrier that reports no refusal of its own.
    const BusCarrier* carrier = run.machine ? run.machine->bus.get() : nullptr;
    std::optional<std::string> refused = carrier ? carrier->refusal() : std::nullopt;
    return Val::err(refusal_val(
        obrixnet::Refusal::from_message(refused.value_or("bus_cannot_seal: this computer has no sealed carrier"))));
}

// A failed check wins over the carrier's refusal, so the guest hears about its own bad input
// first. No ticket is taken on this path, so there is no mail send to give back.
Val checked(const RunHost& run, std::optional<std::string> bad) {
    if (bad) return Val::err(refusal_val(obrixnet::Refusal::from_message(*bad)));
    return not_carried(run);
}

} // namespace

Table bus_bodies() {
    Table t;
    t.functions["resolve"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = checked(run, bus::check_recipient(recipient_of(p[0])));
        return {};
    };
    t.functions["call"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = checked(run, bus::check_recipient(recipient_of(p[0])));
        return {};
    };
    t.functions["post"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        // Kept in a named local because check_letter is given only a view of this text.
        const std::optional<std::string> answers = optional_string(p[4]);
        auto bad = bus::check_letter({.id = p[3].as_string(),
                                      .answers = answers ? std::optional<std::string_view>(*answers) : std::nullopt,
                                      .life_ms = optional_u64(p[5]),
                                      .subject = p[1].as_string(),
                                      .body = list_bytes(p[2], room)});
        // The recipient is checked only once the letter has passed, so a post with both wrong
        // reports the letter's fault.
        if (!bad) bad = bus::check_recipient(recipient_of(p[0]));
        out[0] = checked(run, std::move(bad));
        return {};
    };
    // There is no input to check, so this goes straight to the carrier's refusal.
    t.functions["collect"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = not_carried(run);
        return {};
    };
    return t;
}

} // namespace zemlar_workload
