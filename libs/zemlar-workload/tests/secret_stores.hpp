#pragma once
// A secrets store for tests of runs that keep secrets.

#include "zemlar-workload/secrets.hpp"

#include <string>
#include <vector>

namespace zemlar_workload::testing {

// A store that keeps nothing and names whom it was asked for.
struct AskedSecretStore final : SecretStore {
    std::expected<std::optional<SecretValue>, SecretError> get(const MachineIdentity&, const ProgramIdentity& p,
                                                               std::string_view) override {
        // Only get takes notes; the other methods leave no trace of who called.
        asked_for.push_back(p.text());
        // A success holding no value, which means "no such secret" and not a failure.
        return std::optional<SecretValue>();
    }
    std::expected<void, SecretError> set(const MachineIdentity&, const ProgramIdentity&, std::string_view,
                                         std::span<const uint8_t>, SetFrom) override {
        return {};
    }
    std::expected<bool, SecretError> remove(const MachineIdentity&, const ProgramIdentity&, std::string_view) override {
        // False says that there was nothing to remove.
        return false;
    }
    std::expected<std::vector<KeptSecret>, SecretError> list(const MachineIdentity&, const ProgramIdentity&) override {
        return std::vector<KeptSecret>{};
    }
    std::expected<std::vector<ProgramIdentity>, SecretError> programs(const MachineIdentity&) override { return {}; }
    std::expected<uint32_t, SecretError> forget(const MachineIdentity&, const ProgramIdentity&) override { return 0u; }
    SecretStoreInfo store() override {
        return {.description = "a test store", .console_through_hub = false, .available = true};
    }
    // Both parts are filled in, because a store without a complete owner has its programs refused.
    std::optional<MachineIdentity> owner() override { return MachineIdentity{"ada", "lab"}; }
    std::vector<std::string> asked_for;
};

} // namespace zemlar_workload::testing
