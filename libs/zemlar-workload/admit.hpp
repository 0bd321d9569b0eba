#pragma once
// The sentence a grant answers for a rung it does not hold. Admitting,
// charging and settling are `Grant`'s (grant.hpp).

#include "zemlar-workload/grant.hpp"

#include <string_view>

namespace zemlar_workload {

// "mail_refused: this machine has no mail", …
[[nodiscard]] std::string_view rung_refusal(RungKind kind);

} // namespace zemlar_workload
