#pragma once
// The carrier of a local machine's internet: each web request after the
// site check, over this computer's own connection, to one of the addresses
// the grant pinned; the refusals of the egress layer in the machine's log.

#include "machines/net/flow_plan.hpp"
#include "machines/net/machine_net.hpp"

#include "zemlar-workload/egress/carrier.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tallowin::machines {

class MachineNetLog;

struct LocalEgressOptions {
    using Check = std::function<std::expected<std::vector<IpAddress>, zemlar_workload::EgressError>(
        const SiteRefusals&, const zemlar_workload::EgressTarget&)>;
    // None: `MachineNet::check_target` against this computer's networks.
    Check check;
    std::string ca_file;                   // extra trust, for tests
    std::optional<std::uint16_t> dial_port; // for tests: a loopback server's port in place of the site's
};

class LocalEgress final : public zemlar_workload::EgressCarrier {
  public:
    LocalEgress(std::shared_ptr<MachineNetLog> log, std::shared_ptr<SiteRefusals> refusals,
                LocalEgressOptions options = {});
    ~LocalEgress() override;

    [[nodiscard]] zemlar_workload::EgressAllowance standing() const override;
    [[nodiscard]] zemlar_workload::PendingFetch fetch(zemlar_workload::EgressTarget target,
                                                      zemlar_workload::EgressRequest request,
                                                      zemlar_workload::FetchContext context) override;
    void report_refusal(const zemlar_workload::EgressRefusalReport& report) override;
    // The address class that kept every address of the site from the machine, in its words.
    [[nodiscard]] std::optional<zemlar_workload::EgressError> no_address(std::string_view name,
                                                                         std::uint16_t port) const override;
    [[nodiscard]] zemlar_workload::PendingLink connect_quic(zemlar_workload::EgressTarget target, std::string protocol,
                                                            zemlar_workload::ConnectContext context) override;
    [[nodiscard]] zemlar_workload::PendingLink connect_tcp(zemlar_workload::EgressTarget target,
                                                           zemlar_workload::ConnectContext context) override;
    [[nodiscard]] zemlar_workload::PendingLink connect_udp(zemlar_workload::EgressTarget target,
                                                           zemlar_workload::ConnectContext context) override;

  private:
    std::expected<std::vector<IpAddress>, zemlar_workload::EgressError>
    checked(const zemlar_workload::EgressTarget& target) const;
    // The checked addresses of a TCP connection or UDP flow; a refusal is logged.
    std::expected<FlowPlan, zemlar_workload::EgressError> flow_plan(std::string_view kind,
                                                                    const zemlar_workload::EgressTarget& target,
                                                                    const zemlar_workload::ConnectContext& context) const;

    std::shared_ptr<MachineNetLog> m_log;
    std::shared_ptr<SiteRefusals> m_refusals;
    LocalEgressOptions m_options;
    struct Request {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::vector<Request> m_requests; // joined when the carrier goes
};

} // namespace tallowin::machines
