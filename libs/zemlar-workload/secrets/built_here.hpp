#pragma once
// Whether a program from the machine's disk may use what is kept for its
// name: only when the machine built it, as its list of the programs built at
// its own prompt says under that very name. Catalog programs are known by a
// signed claim instead and pass unchanged, as does a refusal made before.

#include "zemlar-workload/run_identity.hpp"
#include "zemlar-workload/secrets/keeper.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zemlar_workload {

enum class BuiltStatus : uint8_t { BuiltHere, NotBuiltHere, Unsettled, Unreadable };

// The program's entry in the machine's list of built programs.
struct BuiltEntry {
    std::string name;
    BuiltStatus status = BuiltStatus::NotBuiltHere;
    std::string reason; // why the list could not be read; never shown
};

// The entry for `name` as the machine's list answers it.
[[nodiscard]] BuiltEntry built_entry(std::string name, const BuiltAnswer& answer);

namespace secrets {
[[nodiscard]] SecretIdentityOf check_built_here(SecretIdentityOf identity, const std::optional<BuiltEntry>& entry);
} // namespace secrets

namespace keeper {
// A refusal comes back with an empty claim: every keeper call of the run answers it.
[[nodiscard]] std::expected<KeeperAsker, KeeperError> check_built_here(std::expected<KeeperAsker, KeeperError> asker,
                                                                       const std::optional<BuiltEntry>& entry);
} // namespace keeper

} // namespace zemlar_workload
