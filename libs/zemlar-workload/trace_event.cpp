#include "zemlar-workload/trace_event.hpp"

#include "zemlar-workload/clocks.hpp"

#include "obrixnet-wire/refusal.hpp"


namespace zemlar_workload {

TraceEvent TraceEvent::host(std::string kind, TraceFields fields) {
    return TraceEvent{
        .at_unix_ms = wall_clock::now_unix_ms(),
        .source = "host",
        .kind = std::move(kind),
        .trace = {},
        .fields = std::move(fields),
    };
}

std::string trace::failure_verdict(std::string_view failure) { return obrixnet::refusal::code_of(failure); }

} // namespace zemlar_workload
