#pragma once
// A machine's grant as its kernel shows it: the facts behind the files under
// /etc, asked of the machine's current grant at every access.

#include "zemlar-workload/grant.hpp"

#include "vortel-kernel/ice/facts.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemlar_workload {

[[nodiscard]] vortel_kernel::MachineFacts kernel_facts(const Grant& grant);
// The grant's internet names; a port wider than 16 bits is shown cut, as guests see it.
[[nodiscard]] std::vector<vortel_kernel::EgressGrant> kernel_egress(const Grant& grant);
// The facts files of a machine whose grant is `grant`; before a grant is set
// they show the unsigned facts. `signer` names the service that signs grants.
[[nodiscard]] std::shared_ptr<vortel_kernel::FactsFiles> facts_files(std::shared_ptr<const SharedGrant> grant,
                                                                     std::string signer);
// The same for a grant `current` answers at each access.
[[nodiscard]] std::shared_ptr<vortel_kernel::FactsFiles>
facts_files(std::function<std::shared_ptr<const Grant>()> current, std::string signer);

} // namespace zemlar_workload
