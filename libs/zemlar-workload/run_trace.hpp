#pragma once
// What a machine keeps of the programs and apps it runs: the events its
// trace buffer gets for each finished run and each app it opens, and the
// stamp a guest's own events are recorded under.

#include "zemlar-workload/trace_event.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zemlar_workload {

struct RunReport;

// The trace stamp of one guest run.
struct GuestTrace {
    std::string source; // "program:<name>", "app:<name>" or "svc:<name>"
    std::shared_ptr<TraceBuffer> trace;
    std::optional<std::string> span; // unset when made; the guest's trace calls keep their own
    uint64_t counter = 0;

    // The name is the part of `first_argument` after its last "/", "?" when
    // that is empty or there is none, at most 64 characters.
    [[nodiscard]] static GuestTrace make(std::shared_ptr<TraceBuffer> trace, std::string_view kind,
                                         std::optional<std::string_view> first_argument);
};

// How an app open ended.
struct AppOpenVerdict {
    enum class Kind : uint8_t { Opened, Trapped, Refused };
    Kind kind = Kind::Opened;
    std::string message; // the refusal's
};

namespace trace {
// "prog.run" for an outcome or a refusal, "prog.trap" for a run that trapped,
// ran out of fuel or time or wrote too much.
[[nodiscard]] TraceEvent prog_run(std::string_view name, std::string_view digest, const RunReport& report);
[[nodiscard]] TraceEvent app_open(std::string_view name, const AppOpenVerdict& verdict);
} // namespace trace

} // namespace zemlar_workload
