#pragma once
// Trace events: what happened in one exchange of a machine's guests with the
// host, on their way to the machine's trace buffer.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

using TraceFields = std::vector<std::pair<std::string, std::string>>;

struct TraceEvent {
    uint64_t at_unix_ms = 0; // 0 when the system time is before 1970
    std::string source;      // "host", or "program:<name>", "app:<name>", "svc:<name>"
    std::string kind;        // "mail.out", "fabric.out", ...
    std::string trace;       // 32 hex digits; empty until the buffer fills it in
    TraceFields fields;

    // An event of the host itself, made now.
    [[nodiscard]] static TraceEvent host(std::string kind, TraceFields fields);
    friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

namespace trace {
// The verdict of an exchange that failed with `failure`: its code, or "error"
// without one. One that succeeded is "ok".
[[nodiscard]] std::string failure_verdict(std::string_view failure);
} // namespace trace

} // namespace zemlar_workload

// Whoever writes events writes them into a machine's buffer.
#include "zemlar-workload/trace/buffer.hpp" // IWYU pragma: export
