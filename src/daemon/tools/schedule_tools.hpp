#pragma once
// The Daemon's schedule tools: one-off and repeating entries, cancelling and
// listing. A scheduled tool may not itself schedule or cancel, so an entry
// can never breed more entries.

#include "daemon/brain/tool_call.hpp"
#include "daemon/tools/command.hpp"
#include "daemon/tools/schedule.hpp"

namespace tallowin::daemon::tools {

// `schedule` none: the store could not be opened this run.
[[nodiscard]] ToolOutcome schedule_at(Schedule* schedule, const ScheduleAt& call, bool by_operator);
[[nodiscard]] ToolOutcome schedule_every(Schedule* schedule, const ScheduleEvery& call, bool by_operator);
[[nodiscard]] ToolOutcome cancel_schedule(Schedule* schedule, const CancelSchedule& call);
[[nodiscard]] ToolOutcome list_schedule(Schedule* schedule);

} // namespace tallowin::daemon::tools
