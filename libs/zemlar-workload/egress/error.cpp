/*
 * Turns egress errors into "code: detail" text and back, and shapes the fields of egress trace
 * events. Both directions share one table of codes, so text made from an error parses back to the
 * same kind.
 */
#include "zemlar-workload/egress/error.hpp"

#include <array>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

// Indexed by the enum's value, so the order must match EgressErrorKind.
constexpr std::array<std::string_view, 7> kEgressKindNames = {
    "egress_refused",   "egress_unreachable", "egress_tls", "egress_budget",
    "egress_too_large", "egress_timeout",     "egress_io",
};

// Bytes in the UTF-8 character that starts with `lead`; a stray byte counts as one.
size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

} // namespace

std::string_view egress_kind_name(EgressErrorKind kind) { return kEgressKindNames[size_t(kind)]; }

// Splits at the first ": ". "egress_io: a: b" gives Io with the detail "a: b"; an unknown code
// gives Io with the whole text kept as detail.
EgressError EgressError::from_message(std::string_view text) {
    const size_t colon = text.find(": ");
    const std::string_view code = colon == std::string_view::npos ? text : text.substr(0, colon);
    const std::string_view rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 2);
    for (size_t k = 0; k < kEgressKindNames.size(); ++k)
        if (kEgressKindNames[k] == code) return {EgressErrorKind(k), std::string(rest)};
    return {EgressErrorKind::Io, std::string(text)};
}

std::string EgressError::message() const { return fmt::format("{}: {}", egress_kind_name(kind), detail); }

namespace trace {

// `max` counts bytes, and a character is kept whole or left out: "aé" takes 3 bytes, so a limit of
// 2 gives "a".
std::string clip_field(std::string_view text, size_t max) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + utf8_length(static_cast<unsigned char>(text[end]));
        if (next > max || next > text.size()) break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

TraceFields egress_event(std::string_view name, uint16_t port, std::string_view verdict, uint32_t status,
                         uint64_t bytes_in, uint64_t bytes_out, uint64_t ms) {
    return {
        {"name", clip_field(name, 253)},
        {"port", std::to_string(port)},
        {"verdict", std::string(verdict)},
        {"status", std::to_string(status)},
        {"bytes_in", std::to_string(bytes_in)},
        {"bytes_out", std::to_string(bytes_out)},
        {"ms", std::to_string(ms)},
    };
}

} // namespace trace

} // namespace zemlar_workload
