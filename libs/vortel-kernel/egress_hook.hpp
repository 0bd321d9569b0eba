#pragma once
// The kernel's way to the internet on a machine's behalf. The host hands the
// kernel its own hook when the machine may reach the internet; until then the
// kernel holds the default one, which grants nothing.

#include "vortel-kernel/sites.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vortel_kernel {

// One internet name the machine's grant lets it reach.
struct EgressGrant {
    std::string name;
    std::uint16_t port = 0;
    std::vector<std::string> kinds; // "fetch", "stream", "datagram"
    std::vector<std::string> addrs; // the addresses pinned for the name
    friend bool operator==(const EgressGrant&, const EgressGrant&) = default;
};

class EgressHook {
  public:
    virtual ~EgressHook() = default;
    // What the grant lets the machine reach, as /etc/egress shows it.
    [[nodiscard]] virtual std::vector<EgressGrant> grants() const = 0;
    // Asked before anything would leave for `site`; a refusal is an error text.
    [[nodiscard]] virtual std::expected<void, std::string> reach(const sites::Site& site) = 0;
    // How many connections the machine holds open through the hook.
    [[nodiscard]] virtual std::uint64_t open_connections() const = 0;
    // Drops whatever the hook holds for the machine.
    virtual void close_all() = 0;
};

inline constexpr std::string_view kNoInternet = "egress_refused: this computer lends no internet access";

class DefaultEgressHook final : public EgressHook {
  public:
    [[nodiscard]] std::vector<EgressGrant> grants() const override { return {}; }
    [[nodiscard]] std::expected<void, std::string> reach(const sites::Site& site) override;
    [[nodiscard]] std::uint64_t open_connections() const override { return 0; }
    void close_all() override {}
};

} // namespace vortel_kernel
