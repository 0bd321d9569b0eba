#pragma once
// The computer's internet as the egress tests see it: answers played from a
// script (with delays and errors), or real requests to a TLS loopback server
// standing in for the site pinned at 203.0.113.7. It never reaches any other
// address.

#include "zemlar-workload/egress/carrier.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zemlar_workload::testing {

inline constexpr std::string_view kPinnedAddress = "203.0.113.7";

class TestCarrier final : public EgressCarrier {
  public:
    struct Scripted {
        FetchAnswer answer;
        std::chrono::milliseconds delay{0};
    };
    struct Seen {
        EgressTarget target;
        EgressRequest request;
        FetchContext context;
    };

    TestCarrier() = default;
    // Requests to kPinnedAddress go to the TLS server on 127.0.0.1:`port`, trusted by `ca_file`.
    TestCarrier(uint16_t port, std::string ca_file) : m_port(port), m_ca_file(std::move(ca_file)) {}
    ~TestCarrier() override;

    EgressAllowance standing() const override;
    PendingFetch fetch(EgressTarget target, EgressRequest request, FetchContext context) override;
    void report_refusal(const EgressRefusalReport& report) override;
    PendingLink connect_quic(EgressTarget target, std::string protocol, ConnectContext context) override;
    PendingLink connect_tcp(EgressTarget target, ConnectContext context) override;
    PendingLink connect_udp(EgressTarget target, ConnectContext context) override;
    uint32_t pooled_count() const override;
    void shed(uint32_t keep) override;

    struct Connect {
        std::string transport; // "quic", "tcp" or "udp"
        EgressTarget target;
        std::string protocol;
    };
    // The next connect answers this; none: it never answers.
    void play_link(std::optional<LinkAnswer> answer);
    // Unscripted TCP and UDP connects to kPinnedAddress reach these loopback ports.
    void set_loopback_ports(uint16_t tcp, uint16_t udp);
    void set_pooled(uint32_t n);
    [[nodiscard]] std::vector<Connect> connects() const;
    [[nodiscard]] std::vector<uint32_t> sheds() const;

    void set_allowance(EgressAllowance allowance);
    void play(Scripted answer);
    [[nodiscard]] std::vector<Seen> seen() const;
    [[nodiscard]] std::vector<EgressRefusalReport> reports() const;

  private:
    mutable std::mutex m_mutex;
    EgressAllowance m_allowance{.state = EgressAllowance::State::Available, .resets_in = {}};
    std::deque<Scripted> m_script;
    std::vector<Seen> m_seen;
    std::vector<EgressRefusalReport> m_reports;
    std::vector<std::jthread> m_threads;
    uint16_t m_port = 0;
    std::string m_ca_file;
    PendingLink connect(Connect seen);
    std::deque<std::optional<LinkAnswer>> m_links;
    std::vector<std::promise<LinkAnswer>> m_silent;
    std::vector<Connect> m_connects;
    uint16_t m_tcp_port = 0;
    uint16_t m_udp_port = 0;
    uint32_t m_pooled = 0;
    std::vector<uint32_t> m_sheds;
};

} // namespace zemlar_workload::testing
