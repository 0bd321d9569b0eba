/*
 * Turns the guest's `bus` functions into calls on the machine's SealedCarrier and lowers each
 * answer back into a guest value. For `resolve`, `call` and `post` the order is fixed: a look or a
 * carrier that cannot seal refuses first, then the grant admits the call, then the arguments are
 * checked, and only then does the carrier run under a bounded wait. That order decides what is
 * charged, so a step moved up or down changes the meter as well as the answer. `collect` differs
 * in that it falls back to the plain mailbox. The work handed to the carrier owns its data,
 * because it can outlast the caller's wait.
 */
#include "zemlar-workload/messaging/bus_host.hpp"

#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/messaging/carrier_wait.hpp"
#include "zemlar-workload/messaging/mailbox.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_bodies.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zemlar_workload {

namespace {

using Table = BodyTable<RunHost>;
using Params = std::span<Val>;

// Used for a missing carrier, for NoSealedCarrier and as the fallback in not_sealed, so the guest
// reads one sentence for all three.
constexpr std::string_view kCannotSeal = "bus_cannot_seal: this computer has no sealed carrier";
// The text `call` gives when the export call's time ends before the deadline the guest asked for.
constexpr std::string_view kOutOfTime = "bus_stale: this call's time ran out before an answer came";

// Overrides only the refusal. The base class builds its answers to resolve, call and post from it,
// and answers collect with an empty list.
class NoSealedCarrier final : public SealedCarrier {
  public:
    std::optional<std::string> refusal() const override { return std::string(kCannotSeal); }
};

// A recipient the carrier can be handed on the runtime: its name is owned.
struct OwnedRecipient {
    bus::RecipientKind kind = bus::RecipientKind::Machine;
    std::string name;
    // The view refers to this object's name, so the work lambdas copy the whole OwnedRecipient and
    // call view() inside, on the thread that uses it.
    [[nodiscard]] bus::Recipient view() const { return {.kind = kind, .name = name}; }
};

// The variant's discriminant is cast straight to the enum, so both must list their cases in the
// same order. A variant without a payload becomes an empty name, which is left to
// bus::check_recipient.
OwnedRecipient recipient_of(const Val& v) {
    const Val* name = v.payload();
    return {.kind = bus::RecipientKind(v.discriminant()), .name = name ? name->as_string() : std::string()};
}

// Discriminant 0 means none in an option, whereas in a result it means ok. A some without a
// payload is read as none too.
std::optional<std::string> optional_text(const Val& v) {
    if (v.discriminant() == 0 || !v.payload()) return std::nullopt;
    return v.payload()->as_string();
}

std::optional<uint64_t> optional_number(const Val& v) {
    if (v.discriminant() == 0 || !v.payload()) return std::nullopt;
    return v.payload()->as_u64();
}

Val text_pairs(std::vector<std::pair<std::string, std::string>> list) {
    std::vector<Val> items;
    items.reserve(list.size());
    for (auto& [a, b] : list)
        items.push_back(Val::tuple({Val::string(std::move(a)), Val::string(std::move(b))}));
    return Val::list(std::move(items));
}

// Record fields are positional, so this order is part of what the guest sees and cannot be changed
// on its own.
Val peer_val(BusPeer p) {
    return Val::record({Val::string(std::move(p.kind)), Val::string(std::move(p.name)), Val::string(std::move(p.key_id)),
                        Val::u64(p.expires_unix_ms), Val::string(std::move(p.vouched_by)),
                        text_pairs(std::move(p.facts))});
}

// Also positional: `kin` is field 7, `sealed` field 8, `letter_id` field 9 and `in_reply_to` field
// 10, counted from 0.
Val bus_letter_val(BusLetter l) {
    return Val::record({Val::string(std::move(l.id)), Val::string(std::move(l.sender)),
                        Val::string(std::move(l.persona)), Val::string(std::move(l.persona_kind)),
                        Val::string(std::move(l.subject)), Val::bytes(std::move(l.body)), Val::u64(l.sent_unix_ms),
                        Val::bool_(l.kin), Val::bool_(l.sealed), Val::string(std::move(l.letter_id)),
                        l.in_reply_to ? Val::some(Val::string(std::move(*l.in_reply_to))) : Val::none()});
}

// The look and a computer that cannot seal refuse before anything is
// charged or checked; otherwise the carrier to hand the call to.
std::expected<std::shared_ptr<SealedCarrier>, std::string> sealing_carrier(const RunHost& run) {
    if (run.in_look) return std::unexpected(std::string("bus_no_route: looking at a machine never sends anything"));
    // A shared pointer is copied out, so the carrier stays alive for work still running after the
    // caller has given up.
    std::shared_ptr<SealedCarrier> carrier = run.machine ? run.machine->bus : nullptr;
    if (!carrier) return std::unexpected(std::string(kCannotSeal));
    if (auto no = carrier->refusal()) return std::unexpected(std::move(*no));
    return carrier;
}

std::expected<BusPeer, std::string> resolve(RunHost& run, const OwnedRecipient& to) {
    auto carrier = sealing_carrier(run);
    if (!carrier) return std::unexpected(std::move(carrier).error());
    // Admitted for zero bytes and settled at zero at once, since a lookup moves no body. This
    // comes before the recipient check, so a malformed name has already passed through the grant.
    auto ticket = Grant::admit_call(run.grant, RungKind::Fabric, 0);
    if (!ticket) return std::unexpected(std::move(ticket).error());
    Grant::settle(run.grant, *ticket, 0);
    if (auto bad = bus::check_recipient(to.view())) return std::unexpected(std::move(*bad));
    using Answer = SealedCarrier::Answer<BusPeer>;
    // Both captures are copies: on a timeout this function returns while the carrier may still be
    // reading them.
    return messaging::await_carrier<Answer>([c = *carrier, to] { return c->resolve(to.view()); },
                                            messaging::carrier_bound(run), messaging::kBusStale);
}

std::expected<HttpResponse, std::string> call(RunHost& run, const OwnedRecipient& to, HttpRequest request,
                                              uint32_t deadline_ms) {
    auto carrier = sealing_carrier(run);
    if (!carrier) return std::unexpected(std::move(carrier).error());
    // Taken now because the request is moved into the work below, while the settlement after the
    // wait still needs its size.
    const uint64_t sent = request.body.size();
    auto ticket = Grant::admit_call(run.grant, RungKind::Fabric, sent);
    if (!ticket) return std::unexpected(std::move(ticket).error());
    std::optional<std::string> bad = bus::check_recipient(to.view());
    if (!bad) bad = bus::check_call(request, deadline_ms);
    // Settling at zero hands back the bytes booked at admission. A body of 1,048,577 bytes is
    // booked in full, fails check_call and ends up costing none.
    if (bad) {
        Grant::settle(run.grant, *ticket, 0);
        return std::unexpected(std::move(*bad));
    }
    // The call's own deadline, unless the export call runs out first.
    const WaitDeadline own = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    const std::optional<WaitDeadline> bound = messaging::carrier_bound(run);
    // Decides both when the wait ends and which sentence explains it. With a deadline of 5000 ms
    // and an export call that must answer within 150 ms, the bound wins and the guest reads
    // kOutOfTime. On a tie the call's own deadline is named.
    const bool own_first = !bound || own <= *bound;
    const std::string stale =
        own_first ? fmt::format("bus_stale: no answer within {} ms", deadline_ms) : std::string(kOutOfTime);
    using Answer = SealedCarrier::Answer<HttpResponse>;
    // The carrier is told the call's own deadline even where the bound ends the wait sooner.
    auto answer = messaging::await_carrier<Answer>(
        [c = *carrier, to, request = std::move(request), own] { return c->call(to.view(), request, own); },
        own_first ? own : *bound, stale);
    // The request's bytes are charged even when no answer came, so a silent carrier costs a
    // 10-byte request 10 bytes. An answer adds its body.
    Grant::settle(run.grant, *ticket, sent + (answer ? answer->body.size() : 0));
    if (!answer) return answer;
    // Checked after settling, so an answer over the cap is refused but still paid for: 10 bytes
    // sent and 1,048,577 received are charged as 1,048,587.
    if (answer->body.size() > bus::kCallBodyCap)
        return std::unexpected(
            fmt::format("fabric_too_large: the answer is {} bytes; the cap is {}", answer->body.size(), bus::kCallBodyCap));
    return answer;
}

std::expected<void, std::string> post(RunHost& run, const OwnedRecipient& to, OutgoingLetter letter) {
    auto carrier = sealing_carrier(run);
    if (!carrier) return std::unexpected(std::move(carrier).error());
    // The unit of the mail rung is one message, whatever the body's size.
    auto ticket = Grant::admit_call(run.grant, RungKind::Mail, 1);
    if (!ticket) return std::unexpected(std::move(ticket).error());
    std::optional<std::string> bad = bus::check_recipient(to.view());
    // Runs only when the recipient passed, so the first failure is the one reported. The checked
    // fields are read from `letter` here, before it is moved into the work.
    if (!bad)
        bad = bus::check_letter({.id = letter.letter_id,
                                 .answers = letter.in_reply_to ? std::optional<std::string_view>(*letter.in_reply_to)
                                                               : std::nullopt,
                                 .life_ms = letter.expires_in_ms,
                                 .subject = letter.subject,
                                 .body = letter.body});
    if (bad) {
        // A letter refused here costs no message.
        Grant::settle(run.grant, *ticket, 0);
        return std::unexpected(std::move(*bad));
    }
    using Answer = SealedCarrier::Answer<void>;
    // The ticket is not settled from here on, so the message stays booked whether the carrier
    // delivers, refuses or falls silent.
    return messaging::await_carrier<Answer>(
        [c = *carrier, to, letter = std::move(letter)] { return c->post(to.view(), letter); },
        messaging::carrier_bound(run), messaging::kBusStale);
}

// Without a sealed carrier the run's plain mailbox answers, as letters that
// were never sealed.
std::expected<std::vector<BusLetter>, std::string> collect(RunHost& run, uint32_t limit) {
    if (run.in_look) return std::unexpected(std::string("bus_no_route: looking at a machine never sends anything"));
    // Clamped before the paths split, so both ask for the same count; a limit of 0 becomes 50.
    const uint32_t clamped = mail::clamp_fetch(limit);
    std::shared_ptr<SealedCarrier> carrier = run.machine ? run.machine->bus : nullptr;
    // A carrier that refuses is treated like no carrier at all, which is how a machine holding
    // no_bus() reaches its plain mailbox.
    if (carrier && !carrier->refusal()) {
        if (auto ticket = Grant::admit_call(run.grant, RungKind::Mail, 0); !ticket)
            return std::unexpected(std::move(ticket).error());
        using Answer = SealedCarrier::Answer<std::vector<BusLetter>>;
        auto letters = messaging::await_carrier<Answer>([carrier, clamped] { return carrier->collect(clamped); },
                                                        messaging::carrier_bound(run), messaging::kBusStale);
        // The limit is enforced here as well, so a carrier that returns more letters than asked
        // cannot exceed it.
        if (letters && letters->size() > clamped) letters->resize(clamped);
        return letters;
    }
    // mailbox::fetch does its own admission to the mail rung, so this path must not admit the call
    // a second time. It also refuses a run without a mailbox.
    auto plain = mailbox::fetch(run, clamped);
    if (!plain) return std::unexpected(std::move(plain).error());
    std::vector<BusLetter> out;
    out.reserve(plain->size());
    for (auto& l : *plain) {
        MailMessage& m = l.message;
        // The personas arrive already filtered by bus::persona_of. A plain message carries no
        // letter id or reply reference, so those stay empty.
        out.push_back({.id = std::move(m.id),
                       .sender = std::move(m.sender),
                       .persona = std::move(l.persona),
                       .persona_kind = std::move(l.persona_kind),
                       .subject = std::move(m.subject),
                       .body = std::move(m.body),
                       .sent_unix_ms = m.sent_unix_ms,
                       .kin = m.kin,
                       .sealed = false,
                       .letter_id = {},
                       .in_reply_to = std::nullopt});
    }
    return out;
}

// The compile-time branch leaves `lower` uncalled for a void result, which is why `post` can pass
// a plain 0 in its place.
template <class T, class Lower> Val answered(std::expected<T, std::string> r, Lower lower) {
    if (!r) return refused_with(r.error());
    if constexpr (std::is_void_v<T>)
        return Val::ok();
    else
        return Val::ok(lower(std::move(*r)));
}

} // namespace

// The defaults let a carrier override only what it carries. Three of them refuse, but collect
// succeeds with no letters.
SealedCarrier::Answer<BusPeer> SealedCarrier::resolve(const bus::Recipient&) { return not_sealed(); }
SealedCarrier::Answer<HttpResponse> SealedCarrier::call(const bus::Recipient&, const HttpRequest&, WaitDeadline) {
    return not_sealed();
}
SealedCarrier::Answer<void> SealedCarrier::post(const bus::Recipient&, const OutgoingLetter&) { return not_sealed(); }
SealedCarrier::Answer<std::vector<BusLetter>> SealedCarrier::collect(uint32_t) { return std::vector<BusLetter>{}; }

// A carrier whose refusal() is none but which leaves one of these methods to the base class still
// needs a text, hence the fallback.
std::unexpected<std::string> SealedCarrier::not_sealed() const {
    return std::unexpected(refusal().value_or(std::string(kCannotSeal)));
}

std::shared_ptr<SealedCarrier> no_bus() { return std::make_shared<NoSealedCarrier>(); }

namespace bus {

std::optional<std::string> check_call(const HttpRequest& request, uint32_t deadline_ms) {
    // Both ends are allowed: 100 and 30,000 pass, 99 and 30,001 do not.
    if (deadline_ms < kShortestCallMs || deadline_ms > kLongestCallMs)
        return fmt::format("bus_malformed: a call's deadline is {} to {} milliseconds, not {}", kShortestCallMs,
                           kLongestCallMs, deadline_ms);
    if (request.body.size() > kCallBodyCap)
        return fmt::format("fabric_too_large: the request is {} bytes; the cap is {}", request.body.size(),
                           kCallBodyCap);
    size_t headers = 0;
    // Only the name and value bytes are summed, without separators. A 32,768-byte name with a
    // 32,769-byte value makes 65,537, one over the cap.
    for (const auto& [name, value] : request.headers)
        headers += name.size() + value.size();
    if (headers > kCallHeadersCap)
        return fmt::format("fabric_too_large: the request's headers are {} bytes; the cap is {}", headers,
                           kCallHeadersCap);
    return std::nullopt;
}

} // namespace bus

// Arguments are read by position and the single result goes to out[0]. Refusals travel inside that
// value, so the wasm result itself is a success in each body.
Table bus_bodies() {
    Table t;
    t.functions["resolve"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = answered(resolve(run, recipient_of(p[0])), peer_val);
        return {};
    };
    t.functions["call"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = answered(call(run, recipient_of(p[0]), http_request_of(p[1]), p[2].as_u32()), http_response_val);
        return {};
    };
    t.functions["post"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        // `body` is only a span, so the letter copies the bytes into its own vector before it goes
        // to the runtime.
        const std::span<const uint8_t> body = list_bytes(p[2], room);
        OutgoingLetter letter{.subject = p[1].as_string(),
                              .body = {body.begin(), body.end()},
                              .letter_id = p[3].as_string(),
                              .in_reply_to = optional_text(p[4]),
                              .expires_in_ms = optional_number(p[5])};
        out[0] = answered(post(run, recipient_of(p[0]), std::move(letter)), 0);
        return {};
    };
    t.functions["collect"] = [](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        out[0] = answered(collect(run, p[0].as_u32()), [](std::vector<BusLetter> list) {
            std::vector<Val> items;
            items.reserve(list.size());
            for (auto& l : list)
                items.push_back(bus_letter_val(std::move(l)));
            return Val::list(std::move(items));
        });
        return {};
    };
    return t;
}

} // namespace zemlar_workload
