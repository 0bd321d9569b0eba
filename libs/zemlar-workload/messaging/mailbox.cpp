/*
 * Reads the run's mailbox for the guest and decides which personas its letters show. A fetch looks
 * for a mailbox, is admitted to the mail rung, asks the carrier on the runtime within the call's
 * time, then trims and filters the letters before they are lowered. Both the `mailbox` body and
 * the bus `collect` fallback go through mailbox::fetch, so its rules hold for both.
 */
#include "zemlar-workload/messaging/mailbox.hpp"

#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/messaging/carrier_wait.hpp"
#include "zemlar-workload/run_host.hpp"

#include <algorithm>

namespace zemlar_workload {

namespace {

constexpr size_t kPersonaMax = 160;

// Neither class overrides anything; the refusals come from the base classes' own methods.
class NoMailCarrier final : public MailBackEnd {};
class NoFabricCarrier final : public FabricBackEnd {};

// Compared by explicit ranges, so the locale has no say and bytes outside ASCII are refused.
bool persona_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '@' || c == '_';
}

// The fields are positional and match the first eight of a bus letter.
Val mailbox_letter_val(MailLetter l) {
    MailMessage& m = l.message;
    return Val::record({Val::string(std::move(m.id)), Val::string(std::move(m.sender)), Val::string(std::move(l.persona)),
                        Val::string(std::move(l.persona_kind)), Val::string(std::move(m.subject)),
                        Val::bytes(std::move(m.body)), Val::u64(m.sent_unix_ms), Val::bool_(m.kin)});
}

} // namespace

std::shared_ptr<MailBackEnd> no_mail() { return std::make_shared<NoMailCarrier>(); }
std::shared_ptr<FabricBackEnd> no_fabric() { return std::make_shared<NoFabricCarrier>(); }

// The default for a back end that knows only plain messages: it wraps each one with an empty
// persona.
std::expected<std::vector<MailLetter>, MailError> MailBackEnd::fetch_letters(uint32_t count) {
    auto messages = fetch(count);
    if (!messages) return std::unexpected(std::move(messages).error());
    std::vector<MailLetter> out;
    out.reserve(messages->size());
    for (auto& m : *messages)
        out.push_back({.message = std::move(m), .persona = {}, .persona_kind = {}});
    return out;
}

namespace bus {

bool is_persona_name(std::string_view text) {
    if (text.empty() || text.size() > kPersonaMax || !std::ranges::all_of(text, persona_byte)) return false;
    // The first `@` must exist with a byte on each side, and a search from just after it must find
    // no other, so `@m`, `m@` and `a@b@c` all fail.
    const size_t at = text.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < text.size() &&
           text.find('@', at + 1) == std::string_view::npos;
}

Persona persona_of(std::string_view persona, std::string_view kind) {
    // The kind is matched exactly, so `Person` drops the name along with it.
    if ((kind != "person" && kind != "agent") || !is_persona_name(persona)) return {};
    return {.name = std::string(persona), .kind = std::string(kind)};
}

} // namespace bus

namespace mailbox {

std::expected<std::vector<MailLetter>, std::string> fetch(RunHost& run, uint32_t limit) {
    // Refused before admission, so a run without a mailbox is not counted. A run holding no_mail()
    // does get past this and is counted.
    if (!run.mailbox) return std::unexpected(MailError(MailError::Kind::Unreachable, "this run has no mailbox on obrixnet").text());
    // Counted as a call of the rung; a fetch books no message and is never settled.
    if (auto ticket = Grant::admit_call(run.grant, RungKind::Mail, 0); !ticket)
        return std::unexpected(std::move(ticket).error());
    const uint32_t clamped = mail::clamp_fetch(limit);
    using Answer = std::expected<std::vector<MailLetter>, std::string>;
    auto letters = messaging::await_carrier<Answer>(
        [carrier = run.mailbox, clamped]() -> Answer {
            // The error becomes text inside the work, because await_carrier reports its own
            // timeout as text in the same type.
            auto got = carrier->fetch_letters(clamped);
            if (!got) return std::unexpected(got.error().text());
            return std::move(*got);
        },
        messaging::carrier_bound(run), messaging::kMailStale);
    if (!letters) return letters;
    if (letters->size() > clamped) letters->resize(clamped);
    // Filtered here after the wait, so the persona rule does not depend on which carrier answered.
    for (auto& l : *letters) {
        bus::Persona shown = bus::persona_of(l.persona, l.persona_kind);
        l.persona = std::move(shown.name);
        l.persona_kind = std::move(shown.kind);
    }
    return letters;
}

} // namespace mailbox

BodyTable<RunHost> mailbox_bodies() {
    BodyTable<RunHost> t;
    t.functions["fetch"] = [](RunHost& run, std::span<Val> p, std::span<Val> out) -> wasm::Result<void> {
        auto got = mailbox::fetch(run, p[0].as_u32());
        if (!got) {
            // The failure is a bare string here, not the refusal record that the bus bodies answer
            // with.
            out[0] = Val::err(Val::string(std::move(got).error()));
            return {};
        }
        std::vector<Val> items;
        items.reserve(got->size());
        for (auto& l : *got)
            items.push_back(mailbox_letter_val(std::move(l)));
        out[0] = Val::ok(Val::list(std::move(items)));
        return {};
    };
    return t;
}

} // namespace zemlar_workload
