#pragma once
// The failure a machine sees from its internet calls: one of seven kinds,
// each a fixed prefix, and a detail. Inside the host it travels typed so
// the carrier and the host bodies can hand it on and count it by kind.

#include "zemlar-workload/trace_event.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zemlar_workload {

enum class EgressErrorKind : uint8_t { Refused, Unreachable, Tls, Budget, TooLarge, Timeout, Io };

// "egress_refused" … "egress_io": the text prefix and the trace verdict.
[[nodiscard]] std::string_view egress_kind_name(EgressErrorKind kind);

struct EgressError {
    EgressErrorKind kind = EgressErrorKind::Io;
    std::string detail;

    // Split at the first ": "; a text whose code is not one of the seven is
    // an I/O failure carrying the whole text.
    [[nodiscard]] static EgressError from_message(std::string_view text);
    // "<kind name>: <detail>".
    [[nodiscard]] std::string message() const;
    friend bool operator==(const EgressError&, const EgressError&) = default;
};

namespace trace {
// Whole characters from the start while they fit in `max` bytes.
[[nodiscard]] std::string clip_field(std::string_view text, size_t max);
// The fields of an internet event, in their fixed order, every value a text.
[[nodiscard]] TraceFields egress_event(std::string_view name, uint16_t port, std::string_view verdict, uint32_t status,
                                       uint64_t bytes_in, uint64_t bytes_out, uint64_t ms);
} // namespace trace

} // namespace zemlar_workload
