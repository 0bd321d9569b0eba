#pragma once
// How the guest's thread waits for an app's answer, and the task that moves
// a stream's answers into its queue in short steps on the runtime.

#include "zemlar-workload/surfaces/carrier.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zemlar_workload {

class OwnerCallSlot;

namespace surfaces {

// The carrier's answer, or none when `deadline` came first. A carrier that
// let the request go unanswered failed without saying why.
template <class Answer>
[[nodiscard]] std::optional<Answer> await_answer(Pending<Answer>& pending, WaitDeadline deadline) {
    auto got = pending.wait_until(deadline);
    if (got) return std::move(*got);
    if (got.error() == WaitEnd::Abandoned) return Answer(std::unexpected(AppFailure{}));
    return std::nullopt;
}

struct StreamPumpStart {
    std::unique_ptr<AnswerSource> source;
    std::shared_ptr<SurfaceStream> stream;
    SurfacesRun check;          // the owner context and grant state answers are re-checked against
    SurfaceStreamEntry checked; // surface, scope and carrier of the call
    std::shared_ptr<OwnerCallSlot> slot;
    MonotonicInstant deadline{};
};

// Starts the stream's task and gives what wakes it after a message is taken
// and what stops it; the slot is released once the stream ends.
struct StreamPumpHandles {
    std::function<void()> wake;
    std::function<void()> cancel;
};
[[nodiscard]] StreamPumpHandles pump_stream(StreamPumpStart start);

} // namespace surfaces
} // namespace zemlar_workload
