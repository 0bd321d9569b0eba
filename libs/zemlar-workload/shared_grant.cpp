/*
 * Makes grant slots from a run's context and gives default-made links the clients that reach
 * nothing.
 */
#include "zemlar-workload/shared_grant.hpp"

#include "zemlar-workload/secrets/keeper.hpp"
#include "zemlar-workload/secrets/vault.hpp"

namespace zemlar_workload {

GrantSlot GrantSlot::of(const GrantContext& context) {
    if (!context.grant) return {};
    // The rungs are copied, while the grant and meter stay shared.
    return GrantSlot{Held{context.grant->rungs, context.grant, context.meter}};
}

KeeperLink::KeeperLink() : GrantLink(no_keeper()) {}
VaultLink::VaultLink() : GrantLink(no_vault()) {}

bool KeeperLink::reachable() const {
    std::lock_guard lock(m_lock);
    return m_client->reachable();
}

} // namespace zemlar_workload
