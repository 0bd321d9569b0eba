#pragma once
// How a messaging host call waits for its carrier. The carrier works on the
// runtime while the guest's thread waits, never past the export call's own
// time less a margin to answer in: a carrier that falls silent costs the
// call its answer, never the machine its console.

#include "zemlar-workload/wait.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zemlar_workload {

struct RunHost;

namespace messaging {

inline constexpr std::chrono::milliseconds kAnswerMargin{50};

inline constexpr std::string_view kBusStale = "bus_stale: the carrier did not answer before this call's time ran out";
inline constexpr std::string_view kMailStale =
    "mail_unreachable: the mailbox did not answer before this call's time ran out";

// The export call's deadline less the margin; none while the call has no deadline.
[[nodiscard]] std::optional<WaitDeadline> carrier_bound(const RunHost& run);

// `work()` (an expected of a text failure) run on the runtime and waited for
// until `until`; `stale` when it did not answer by then. A caller already on
// the runtime runs it in place, as it could not wait for it there.
template <class Answer, class Work>
[[nodiscard]] Answer await_carrier(Work work, std::optional<WaitDeadline> until, std::string_view stale) {
    if (!wait_detail::may_block()) return work();
    auto pending = Pending<Answer>::spawn(
        [work = std::move(work)](Completer<Answer>& done) mutable { done.complete(work()); });
    auto got = pending.wait_until(until.value_or(WaitDeadline::max()));
    if (!got) return std::unexpected(std::string(stale));
    return std::move(*got);
}

} // namespace messaging
} // namespace zemlar_workload
