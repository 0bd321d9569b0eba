#pragma once
// What a program run the machine starts is given for its keeper and vault
// calls: the machine's links, the run's time and whom it asks as.

#include <cstdint>
#include <memory>

namespace zemlar_workload {

struct KeeperIdentity;
struct KeeperRun;
struct MachineParts;
struct VaultAccess;

namespace secrets_run {

// The machine's keeper link and consents, the machine's export call's time
// and the run's own `deadline_ms` from now; whom it asks as is `with_asker`'s.
[[nodiscard]] std::shared_ptr<const KeeperRun> keeper_links(const MachineParts& parts, uint32_t deadline_ms);
[[nodiscard]] std::shared_ptr<const KeeperRun> with_asker(std::shared_ptr<const KeeperRun> links,
                                                          KeeperIdentity identity);
[[nodiscard]] std::shared_ptr<const VaultAccess> vault_access(const MachineParts& parts, bool is_owner, bool in_look);

} // namespace secrets_run
} // namespace zemlar_workload
