/*
 * Turns a grant into the values the kernel's facts files show, and builds those files over
 * callbacks that fetch the current grant anew each time, so a replaced grant shows without
 * rebuilding them.
 */
#include "zemlar-workload/machine_facts.hpp"

namespace zemlar_workload {

vortel_kernel::MachineFacts kernel_facts(const Grant& grant) {
    const GrantFacts wit = Grant::to_wit(grant);
    vortel_kernel::MachineFacts facts;
    facts.generation = wit.generation;
    facts.label = wit.label;
    // These lists are filled by position, so their order must follow the kernel structs' fields.
    facts.grid = {wit.grid.id, wit.grid.name, wit.grid.mode, wit.grid.library};
    facts.owner = {wit.owner.name, wit.owner.kind};
    for (const Rung& r : wit.rungs)
        facts.rungs.push_back({r.name,
                               {r.budget.calls_per_minute, r.budget.units_per_minute, r.budget.units_per_day,
                                r.budget.concurrent, r.budget.units_out_per_minute}});
    if (wit.range)
        facts.range = vortel_kernel::MachineFacts::Range{wit.range->run_id, wit.range->side, wit.range->ends_unix_ms};
    facts.is_signed = wit.is_signed;
    return facts;
}

std::vector<vortel_kernel::EgressGrant> kernel_egress(const Grant& grant) {
    std::vector<vortel_kernel::EgressGrant> out;
    // The cast keeps the low 16 bits: port 65979 is shown as 443.
    for (const GrantedSite& site : grant.sites)
        out.push_back({site.name, static_cast<std::uint16_t>(site.port), site.kinds, site.addresses});
    return out;
}

std::shared_ptr<vortel_kernel::FactsFiles> facts_files(std::shared_ptr<const SharedGrant> grant, std::string signer) {
    // The lambda shares ownership of the SharedGrant, keeping it alive as long as the files can
    // ask.
    return facts_files([grant] { return Grant::current_arc(grant->context()); }, std::move(signer));
}

std::shared_ptr<vortel_kernel::FactsFiles> facts_files(std::function<std::shared_ptr<const Grant>()> current,
                                                       std::string signer) {
    // current must not answer null, as its result is dereferenced at once. The returned pointer
    // lives until the conversion ends, so a grant replaced meanwhile stays valid.
    vortel_kernel::FactsSources sources{
        .machine = [current] { return kernel_facts(*current()); },
        .egress = [current] { return kernel_egress(*current()); },
        .owner = {},
    };
    return std::make_shared<vortel_kernel::MachineFactsFiles>(std::move(sources), std::move(signer));
}

} // namespace zemlar_workload
