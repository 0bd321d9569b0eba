#pragma once
// Trace events: what happened in one exchange of a machine's guests with the
// host, on their way to the machine's trace buffer.

#include <cstdint>
#include <mutex>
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

// A machine's trace buffer, shared by its runs. For now it keeps every
// event pushed and has no trace or run id; the bounded queue with its drop
// counter replaces these bodies.
class TraceBuffer {
  public:
    struct Ids {
        std::string trace;
        std::string run;
    };

    void push(TraceEvent event);
    [[nodiscard]] Ids ids() const;
    [[nodiscard]] std::vector<TraceEvent> drain(uint32_t max);

  private:
    mutable std::mutex mutex_;
    std::vector<TraceEvent> events_;
};

} // namespace zemlar_workload
