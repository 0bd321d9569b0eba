#pragma once
// Whether a machine may reach the internet now, in the one set of words
// every internet call refuses with, and the record each refusal leaves
// with the carrier and in the machine's trace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemlar_workload {

struct RunHost;
struct Grant;
struct EgressAllowance;
struct EgressSite;
class EgressCarrier;

namespace egress {
// Inside a look, without internet state, or `access_refusal`.
[[nodiscard]] std::optional<std::string> admit(const RunHost& run);
// The allowance before the grant: a used-up day is the answer whatever the grant says.
[[nodiscard]] std::optional<std::string> access_refusal(const EgressAllowance& allowance, const Grant& grant);
// Why a connection or flow the machine's grant stopped allowing is closed.
[[nodiscard]] std::string no_longer_allowed(std::string_view name);
// "59 s", "2 min", "1 h", "1 h 1 min"; 0 counts as 1 s.
[[nodiscard]] std::string resets_text(uint64_t seconds);
// "egress_refused: <name> is allowed for <kinds in words> only".
[[nodiscard]] std::string kinds_refusal(const EgressSite& site);
// Why the granted site `name` has no address to reach: the carrier's own
// reason, or "egress_unreachable: <name> has no address on record yet; …".
[[nodiscard]] std::string no_address_refusal(const EgressCarrier& carrier, std::string_view name, uint16_t port);
// Reports the refusal to the carrier and leaves an "egress.refused" event;
// nothing for an empty name or inside a look.
void record_refusal(RunHost& run, std::string_view name, uint16_t port, std::string_view protocol,
                    std::string_view label, std::string_view message);
} // namespace egress

} // namespace zemlar_workload
