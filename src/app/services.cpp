// The services a plain start-up starts, and the inert ones tests begin from.

#include "app/services.hpp"

#include "hub/client.hpp"
#include "kestrin/store_rows.hpp"
#include "platform/helpers.hpp"

#include "kestrin-runtime/instance/instance.hpp"

namespace tallowin::app {

std::vector<kestrin::StoreEventEffect> KestrinService::take_store_events(kestrin::KestrinStoreState& /*state*/) {
    return {};
}

std::unique_ptr<kestrin_runtime::KestrinRunner> KestrinService::start_kestrin(const std::filesystem::path& /*folder*/,
                                                                             kestrin::tile::StartRequest&& /*start*/) {
    return nullptr;
}

namespace {

class InertHub final : public HubService {
public:
    bool signed_in() const override { return false; }
    std::optional<std::string> token() const override { return std::nullopt; }
    std::optional<std::string> grpc_url() const override { return std::nullopt; }
    std::string base_url() const override { return {}; }
};

class InertKestrins final : public KestrinService {
public:
    void refresh() override {}
    void fetch_catalog() override {}
    void show_folder() override {}
    bool open_folder(const std::filesystem::path&, const std::optional<std::filesystem::path>&) override {
        return false;
    }
    void notice(const std::string&, bool) override {}
    bool in_this_build() const override { return false; }
};

class InertMachines final : public MachineService {
public:
    void open_page(const std::string&) override {}
};

class InertGateway final : public GatewayService {
public:
    void look() override {}
};

// The hub client's shared sign-in state, read under its locks at each call.
class ClientHub final : public HubService {
public:
    explicit ClientHub(std::shared_ptr<const hub::HubClient> client) : client_(std::move(client)) {}
    bool signed_in() const override { return std::holds_alternative<hub::SignedIn>(client_->status()); }
    std::optional<std::string> token() const override {
        if (const auto session = client_->session()) return session->token;
        return std::nullopt;
    }
    std::optional<std::string> grpc_url() const override { return client_->config_snapshot().grpc_url; }
    std::string base_url() const override {
        if (const auto session = client_->session()) return session->base_url;
        return client_->config_snapshot().url;
    }

private:
    std::shared_ptr<const hub::HubClient> client_;
};

} // namespace

std::shared_ptr<HubService> client_hub(std::shared_ptr<const hub::HubClient> client) {
    if (!client) return std::make_shared<InertHub>();
    return std::make_shared<ClientHub>(std::move(client));
}

Services inert_services() {
    Services s;
    s.hub = std::make_shared<InertHub>();
    s.kestrins = std::make_shared<InertKestrins>();
    s.machines = std::make_shared<InertMachines>();
    s.gateway = std::make_shared<InertGateway>();
    s.open_path = [](const std::filesystem::path& path) { (void)platform::open_path(path.string()); };
    return s;
}

AgentBridgeCallback agent_bridge_callback(std::shared_ptr<HubService> hub) {
    return [hub = std::move(hub)]() -> std::optional<AgentBridgeAccess> {
        if (!hub) return std::nullopt;
        auto token = hub->token();
        if (!token) return std::nullopt;
        auto address = agent_bridge_address(hub->grpc_url(), hub->base_url());
        if (!address) return std::nullopt;
        return AgentBridgeAccess{std::move(*token), std::move(*address)};
    };
}

} // namespace tallowin::app
