#pragma once
// One run of a machine whose grant pins api.example.com at the test
// carrier's address, with the run's own sockets host: what the socket tests
// drive their sockets through.

#include "../../egress/tests/loopback_carrier.hpp"

#include "zemlar-workload/egress/names.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/wake.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload::testing {

inline sockets::IpSocketAddress socket_address(std::string_view text, uint16_t port) {
    auto parsed = sockets::parse_address(text);
    EXPECT_TRUE(parsed) << text;
    return {.address = parsed.value_or(sockets::IpAddress{}), .port = port, .flow_info = 0, .scope_id = 0};
}

struct SocketsRunRig {
    struct Options {
        // Each granted at api.example.com:<port> for tcp and udp, pinned at the carrier's address.
        std::vector<uint16_t> ports{443};
        Budget egress{};
    };
    SocketsRunRig() : SocketsRunRig(Options{}) {}
    explicit SocketsRunRig(Options options) {
        Grant g;
        g.is_signed = true;
        g.grid.mode = "open";
        g.rungs = {Rung{"egress", options.egress}};
        std::string listed;
        for (uint16_t port : options.ports) {
            g.sites.push_back({"api.example.com", port, {"tcp", "udp"}, {std::string(kPinnedAddress)}, 0});
            listed += " tcp=api.example.com:" + std::to_string(port) + " udp=api.example.com:" + std::to_string(port);
        }
        grant =
            GrantContext{.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter, .flags_taken_at = {}};
        egress = std::make_shared<EgressHost>(carrier);
        egress->wake->set(wakes);
        door = EgressHost::for_run(egress, grant, false, trace.get());
        auto sites = sites::parse_run_sites(listed);
        EXPECT_TRUE(sites) << listed;
        run = std::make_shared<sockets::SocketsHost>(
            sockets::SocketsHost::create(door, sites.value_or(sites::SiteList{}), true, "m", trace, "notes"));
    }
    void resolve() { ASSERT_TRUE(sockets::resolve_addresses(*run, "api.example.com")); }
    [[nodiscard]] sockets::IpSocketAddress pinned(uint16_t port = 443) const {
        return socket_address(kPinnedAddress, port);
    }
    // The machine's units of `egress` booked today.
    [[nodiscard]] uint64_t egress_today() const {
        for (const RungUse& use : Grant::usage_record(*meter, *grant.grant))
            if (use.name == "egress") return use.units_today;
        return 0;
    }

    std::shared_ptr<TestCarrier> carrier = std::make_shared<TestCarrier>();
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::shared_ptr<WakeHandle> wakes = std::make_shared<WakeHandle>();
    std::shared_ptr<TraceBuffer> trace = std::make_shared<TraceBuffer>();
    GrantContext grant;
    std::shared_ptr<EgressHost> egress;
    std::shared_ptr<RunEgress> door;
    std::shared_ptr<sockets::SocketsHost> run;
};

} // namespace zemlar_workload::testing
