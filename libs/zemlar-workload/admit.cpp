/*
 * Decides whether a call on a rung may go ahead, books what it uses and corrects the booking once
 * the real amount is known. `admit_call` and `charge_amount` share one `admit`, which answers with
 * a ticket or a refusal text. The caller later hands that ticket to `settle`, which moves the
 * meter by the difference.
 */
#include "zemlar-workload/admit.hpp"

namespace zemlar_workload {

namespace {

constexpr std::string_view kOwnerNone = "owner_none: this machine may not act as its owner in their apps";

// Three cases, from least to most specific: no grant, an unsigned grant, a signed grant. Owner is
// refused in the first two, whatever the amount; other kinds pass without a grant and go through
// the meter with a default `Budget` under an unsigned one.
std::expected<ChargeTicket, std::string> admit(const GrantContext& context, RungKind kind, uint32_t calls,
                                               uint64_t amount) {
    if (!context.has_grant()) {
        if (kind == RungKind::Owner) return std::unexpected(std::string(kOwnerNone));
        return ChargeTicket{.kind = kind};
    }
    const Grant& grant = *context.grant;
    if (!grant.is_signed) {
        if (kind == RungKind::Owner) {
            context.meter->note_refused(kind);
            return std::unexpected(std::string(kOwnerNone));
        }
        return RateWindow::admit(*context.meter, kind, Budget{}, calls, amount);
    }
    if (const Rung* rung = grant.rung(kind))
        return RateWindow::admit(*context.meter, kind, rung->budget, calls, amount);
    // A signed grant is a full list: a rung it does not name is refused and noted on the meter.
    context.meter->note_refused(kind);
    return std::unexpected(std::string(rung_refusal(kind)));
}

} // namespace

std::string_view rung_refusal(RungKind kind) {
    switch (kind) {
    case RungKind::Disk:
        return "kv_refused: this machine has no disk";
    case RungKind::Mail:
        return "mail_refused: this machine has no mail";
    case RungKind::Fabric:
        return "fabric_refused: this machine may not reach other machines";
    case RungKind::Edge:
    case RungKind::Publish:
        return "exec_refused: this machine may not do that";
    case RungKind::Infer:
        return "infer_refused: this machine has no model";
    case RungKind::Exec:
        return "exec_refused: this machine may not run programs";
    case RungKind::App:
        return "exec_refused: this machine may not run apps";
    case RungKind::Egress:
        return "egress_refused: this machine may not reach the internet";
    case RungKind::Gpu:
        return "gpu_refused: this machine may not use the graphics card";
    case RungKind::Owner:
        return kOwnerNone;
    }
    // Reached only for a value that no case names.
    return kOwnerNone;
}

std::expected<ChargeTicket, std::string> Grant::admit_call(const GrantContext& context, RungKind kind,
                                                           uint64_t amount) {
    return admit(context, kind, 1, amount);
}

// Passes 0 calls, so an amount can be charged without counting a further call.
std::expected<ChargeTicket, std::string> Grant::charge_amount(const GrantContext& context, RungKind kind,
                                                              uint64_t amount) {
    return admit(context, kind, 0, amount);
}

// With 100 booked and a final 60, 40 is taken back from the second it was booked in; with a final
// 130, 30 more is booked.
void Grant::settle(const GrantContext& context, const ChargeTicket& ticket, uint64_t final_amount) {
    if (!ticket.booked || !context.has_grant()) return;
    // The ticket was booked on another meter instance, so there is nothing here to take back and
    // the whole final amount is booked.
    if (ticket.meter != context.meter->instance()) return add_usage(context, ticket.kind, final_amount);
    // Compared before subtracting, because the amounts are unsigned and a negative difference
    // would wrap.
    if (ticket.amount > final_amount)
        context.meter->lock().take_back(ticket.kind, ticket.second, ticket.amount - final_amount);
    else
        add_usage(context, ticket.kind, final_amount - ticket.amount);
}

void Grant::add_usage(const GrantContext& context, RungKind kind, uint64_t amount) {
    if (context.has_grant()) context.meter->book(kind, amount);
}

} // namespace zemlar_workload
