#pragma once
// The host side of `grant`: a machine reads its grant as applied, its
// generation, what it spent per rung and the flags a range planted on it.
// Asking is free: nothing here is metered or refused. Beside it, the charge
// receipts the model host holds for a run's open chats.

#include "zemlar-workload/grant.hpp"

#include "wasm/canon/linker.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zemlar_workload {

struct RunHost;
struct PendingChatTickets;

namespace grant {
// The run's grant; a run without one reads the open grant.
[[nodiscard]] GrantFacts current(const RunHost& run);
[[nodiscard]] uint64_t generation(const RunHost& run);
// This minute's and today's spending per rung of the grant.
[[nodiscard]] std::vector<RungUse> usage(const RunHost& run);
// The range's (path, value) flags, handed over once per generation and
// never to a look. The values are the range's secrets: never logged.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> take_flags(RunHost& run);
} // namespace grant

struct RunGrant {
    static constexpr size_t kMaxReceipts = 64;

    // Holds `receipt` under `chat`, replacing one held under the same chat
    // and dropping the oldest beyond kMaxReceipts, whose charge then stays
    // as it was made. A run without a grant, or a receipt that booked
    // nothing, holds nothing.
    static void hold_receipt(const GrantContext& grant, PendingChatTickets& held, uint32_t chat,
                             const ChargeTicket& receipt);
};

// Binds `grant` on a run-host linker.
[[nodiscard]] wasm::Result<void> bind_grant(wasm::canon::Linker& linker);

} // namespace zemlar_workload
