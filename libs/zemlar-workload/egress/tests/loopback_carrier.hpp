#pragma once
// The computer's internet as the egress tests see it: answers played from a
// script (with delays and errors), or real requests to a TLS loopback server
// standing in for the site pinned at 203.0.113.7. It never reaches any other
// address.

#include "zemlar-workload/egress/carrier.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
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
};

} // namespace zemlar_workload::testing
