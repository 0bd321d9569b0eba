#include "zemlar-workload/shared_grant.hpp"

namespace zemlar_workload {

namespace {

class NoKeeper final : public KeeperClient {
  public:
    bool reachable() const override { return false; }
    std::expected<std::vector<uint8_t>, std::string> sign(std::string_view, std::span<const uint8_t>) override {
        return refused();
    }
    std::expected<std::vector<uint8_t>, std::string> open(std::string_view, std::span<const uint8_t>) override {
        return refused();
    }
    std::expected<std::vector<uint8_t>, std::string> public_key(std::string_view) override { return refused(); }
    std::vector<std::string> keys() override { return {}; }

  private:
    static std::unexpected<std::string> refused() { return std::unexpected(std::string(KeeperLink::kUnreachable)); }
};

class NoVault final : public VaultClient {
  public:
    std::expected<VaultOutcome, std::string> run(const VaultRequest&) override {
        return std::unexpected(std::string(VaultLink::kUnreachable));
    }
};

} // namespace

GrantSlot GrantSlot::of(const GrantContext& context) {
    if (!context.grant) return {};
    return GrantSlot{Held{context.grant->rungs, context.grant, context.meter}};
}

KeeperLink::KeeperLink() : GrantLink(std::make_shared<NoKeeper>()) {}
VaultLink::VaultLink() : GrantLink(std::make_shared<NoVault>()) {}

} // namespace zemlar_workload
