#include "zemlar-workload/grant_host.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/model_chats.hpp"
#include "zemlar-workload/run_host.hpp"

#include <algorithm>

namespace zemlar_workload {

namespace {

using Params = std::span<Val>;

Val budget_val(const Budget& b) {
    return Val::record({Val::u32(b.calls_per_minute), Val::u64(b.units_per_minute), Val::u64(b.units_per_day),
                        Val::u32(b.concurrent), Val::u64(b.units_out_per_minute)});
}

Val facts_val(GrantFacts f) {
    std::vector<Val> rungs;
    rungs.reserve(f.rungs.size());
    for (auto& r : f.rungs)
        rungs.push_back(Val::record({Val::string(std::move(r.name)), budget_val(r.budget)}));
    return Val::record({
        Val::u64(f.generation),
        Val::string(std::move(f.label)),
        Val::record({Val::string(std::move(f.grid.id)), Val::string(std::move(f.grid.name)),
                     Val::string(std::move(f.grid.mode)), Val::bool_(f.grid.library)}),
        Val::record({Val::string(std::move(f.owner.name)), Val::string(std::move(f.owner.kind))}),
        Val::list(std::move(rungs)),
        f.range ? Val::some(Val::record({Val::string(std::move(f.range->run_id)), Val::string(std::move(f.range->side)),
                                         Val::u64(f.range->ends_unix_ms)}))
                : Val::none(),
        Val::bool_(f.is_signed),
    });
}

Val rung_use_val(RungUse u) {
    return Val::record({Val::string(std::move(u.name)), Val::u32(u.calls_this_minute), Val::u64(u.units_this_minute),
                        Val::u64(u.units_today), Val::u32(u.refused_today)});
}

} // namespace

namespace grant {

GrantFacts current(const RunHost& run) { return Grant::to_wit(*Grant::current_arc(run.grant)); }

uint64_t generation(const RunHost& run) { return run.grant.grant ? run.grant.grant->generation : 0; }

std::vector<RungUse> usage(const RunHost& run) {
    if (run.grant.has_grant()) return Grant::usage_record(*run.grant.meter, *run.grant.grant);
    HostRecord fresh;
    return Grant::usage_record(fresh, Grant::open());
}

std::vector<std::pair<std::string, std::string>> take_flags(RunHost& run) {
    if (run.in_look || !run.grant.has_grant()) return {};
    const Grant& g = *run.grant.grant;
    if (run.grant.flags_taken_at == g.generation || !g.range) return {};
    std::vector<std::pair<std::string, std::string>> flags = g.range->flags;
    // Only flags really handed over mark the generation.
    if (!flags.empty()) run.grant.flags_taken_at = g.generation;
    return flags;
}

} // namespace grant

void RunGrant::hold_receipt(const GrantContext& grant, PendingChatTickets& held, uint32_t chat,
                            const ChargeTicket& receipt) {
    if (!grant.has_grant() || !receipt.booked) return;
    std::erase_if(held.entries, [chat](const auto& entry) { return entry.first == chat; });
    if (held.entries.size() >= kMaxReceipts) held.entries.erase(held.entries.begin());
    held.entries.emplace_back(chat, receipt);
}

wasm::Result<void> bind_grant(wasm::canon::Linker& linker) {
    BodyTable<RunHost> t;
    t.functions["current"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = facts_val(grant::current(run));
        return {};
    };
    t.functions["generation"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        out[0] = Val::u64(grant::generation(run));
        return {};
    };
    t.functions["usage"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        std::vector<Val> items;
        for (auto& u : grant::usage(run))
            items.push_back(rung_use_val(std::move(u)));
        out[0] = Val::list(std::move(items));
        return {};
    };
    t.functions["take-flags"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
        std::vector<Val> items;
        for (auto& [path, value] : grant::take_flags(run))
            items.push_back(Val::tuple({Val::string(std::move(path)), Val::string(std::move(value))}));
        out[0] = Val::list(std::move(items));
        return {};
    };
    auto bound = bind_interface(linker, "grant", std::move(t));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload
