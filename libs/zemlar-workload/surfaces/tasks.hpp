#pragma once
// How the guest's thread waits for an app's answer.

#include "zemlar-workload/surfaces/carrier.hpp"

#include <optional>

namespace zemlar_workload::surfaces {

// The carrier's answer, or none when `deadline` came first. A carrier that
// let the request go unanswered failed without saying why.
template <class Answer> [[nodiscard]] std::optional<Answer> await_answer(Pending<Answer>& pending, WaitDeadline deadline) {
    auto got = pending.wait_until(deadline);
    if (got) return std::move(*got);
    if (got.error() == WaitEnd::Abandoned) return Answer(std::unexpected(AppFailure{}));
    return std::nullopt;
}

} // namespace zemlar_workload::surfaces
