#pragma once
// The run's mailbox read with its senders' personas (`mailbox.fetch`), the
// rule of which personas a letter shows, and the carriers of a run that is
// not on obrixnet: they hold nothing and refuse everything as unreachable.

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/mail.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct RunHost;
class FabricBackEnd;

// "mail_unreachable: this run has no mailbox on obrixnet" to everything.
[[nodiscard]] std::shared_ptr<MailBackEnd> no_mail();
// "fabric_unreachable: this run is not on the obrixnet fabric" to everything.
[[nodiscard]] std::shared_ptr<FabricBackEnd> no_fabric();

namespace bus {

// 1 to 160 bytes of ASCII letters, digits and `+-.@_`, with exactly one `@`
// that has a byte on each side.
[[nodiscard]] bool is_persona_name(std::string_view text);

struct Persona {
    std::string name;
    std::string kind;
};
// Both kept when the kind is "person" or "agent" and the name is a persona
// name; otherwise both empty, as a letter never shows half a persona.
[[nodiscard]] Persona persona_of(std::string_view persona, std::string_view kind);

} // namespace bus

namespace mailbox {

// A mailbox fetch: the mailbox at all, the `mail` rung, then the carrier,
// waited for within the call's time; at most the clamped limit, each
// letter's persona as `bus::persona_of` shows it.
[[nodiscard]] std::expected<std::vector<MailLetter>, std::string> fetch(RunHost& run, uint32_t limit);

} // namespace mailbox

// The bodies of `mailbox`.
[[nodiscard]] BodyTable<RunHost> mailbox_bodies();

} // namespace zemlar_workload
