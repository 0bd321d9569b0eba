#include "zemlar-workload/secrets/run_links.hpp"

#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_identity.hpp"
#include "zemlar-workload/secrets/keeper.hpp"
#include "zemlar-workload/secrets/vault.hpp"

namespace zemlar_workload::secrets_run {

std::shared_ptr<const KeeperRun> keeper_links(const MachineParts& parts, uint32_t deadline_ms) {
    auto run = std::make_shared<KeeperRun>();
    run->run_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    if (parts.exec) run->call_deadline = parts.exec->exchange_deadline;
    run->link = parts.keeper;
    run->consents = parts.keepers;
    return run;
}

std::shared_ptr<const KeeperRun> with_asker(std::shared_ptr<const KeeperRun> links, KeeperIdentity identity) {
    if (!links) return links;
    auto run = std::make_shared<KeeperRun>(*links);
    run->asker = keeper::asker_of(std::move(identity.name));
    return run;
}

std::shared_ptr<const VaultAccess> vault_access(const MachineParts& parts, bool is_owner, bool in_look) {
    auto access = std::make_shared<VaultAccess>();
    // A program run is part of the machine's export call: that call's time is the one it has.
    if (parts.exec) access->instance_deadline = parts.exec->exchange_deadline;
    access->link = parts.vault;
    access->is_owner = is_owner;
    access->in_look = in_look;
    return access;
}

} // namespace zemlar_workload::secrets_run
