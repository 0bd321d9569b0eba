#include "zemlar-workload/secrets/store.hpp"

namespace zemlar_workload {

namespace {

class NoSecrets final : public SecretStore {
  public:
    std::expected<std::optional<SecretValue>, SecretError> get(const MachineIdentity&, const ProgramIdentity&,
                                                               std::string_view) override {
        return refused();
    }
    std::expected<void, SecretError> set(const MachineIdentity&, const ProgramIdentity&, std::string_view,
                                         std::span<const uint8_t>, SetFrom) override {
        return refused();
    }
    std::expected<bool, SecretError> remove(const MachineIdentity&, const ProgramIdentity&, std::string_view) override {
        return refused();
    }
    std::expected<std::vector<KeptSecret>, SecretError> list(const MachineIdentity&, const ProgramIdentity&) override {
        return refused();
    }
    std::expected<std::vector<ProgramIdentity>, SecretError> programs(const MachineIdentity&) override {
        return refused();
    }
    std::expected<uint32_t, SecretError> forget(const MachineIdentity&, const ProgramIdentity&) override {
        return refused();
    }
    SecretStoreInfo store() override {
        return {.description = std::string(kNoSecretsKept), .console_through_hub = false, .available = false};
    }
    std::optional<MachineIdentity> owner() override { return std::nullopt; }

  private:
    static std::unexpected<SecretError> refused() {
        return std::unexpected(
            SecretError{.code = SecretError::Code::Unavailable, .detail = std::string(kNoSecretsKept)});
    }
};

} // namespace

std::shared_ptr<SecretStore> no_secrets() { return std::make_shared<NoSecrets>(); }

} // namespace zemlar_workload
