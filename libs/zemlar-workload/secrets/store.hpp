#pragma once
// The store of a computer that keeps no secrets for programs: the only one
// this computer has, so every machine's store answers that it keeps none.

#include "zemlar-workload/secrets.hpp"

#include <memory>
#include <string_view>

namespace zemlar_workload {

inline constexpr std::string_view kNoSecretsKept = "this computer keeps no secrets for programs";

// Every value operation answers `secret_unavailable` with kNoSecretsKept;
// its description says the same, and it knows whose machine it is for nobody.
[[nodiscard]] std::shared_ptr<SecretStore> no_secrets();

} // namespace zemlar_workload
