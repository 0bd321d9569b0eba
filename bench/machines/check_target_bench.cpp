// The check every connection of a local machine makes before it dials:
// MachineNet::check_target of a target with six pinned addresses, this
// computer's networks read from a warm cache, beside the yardstick of
// inet_pton parsing the same six texts, both in this process.
// Aim: under 2 µs a check.

#include "machines/net/machine_net.hpp"

#include "zemlar-workload/egress/carrier.hpp"

#include "../support/ratio.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace mnet = tallowin::machines;

const std::vector<std::string> kPinned{"93.184.216.34", "93.184.216.35",        "2606:2800:220:1::946",
                                       "81.2.69.10",    "2a00:1450:4001::200e", "151.101.1.69"};

void CheckTarget(benchmark::State& state) {
    const mnet::SiteRefusals refusals;
    const zemlar_workload::EgressTarget target{.name = "example.com", .addresses = kPinned, .port = 443};
    (void)mnet::local_networks(); // warm
    for (auto _ : state) benchmark::DoNotOptimize(mnet::MachineNet::check_target(refusals, target, mnet::local_networks()));
}

void InetPtonSix(benchmark::State& state) {
    unsigned char out[16];
    for (auto _ : state)
        for (const std::string& text : kPinned) {
            const int family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
            benchmark::DoNotOptimize(::inet_pton(family, text.c_str(), out));
        }
}

BENCHMARK(CheckTarget)->Unit(benchmark::kMicrosecond);
BENCHMARK(InetPtonSix)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    const auto times = bench_support::run_all(argc, argv);
    if (!times) return 1;
    const auto check = times->find("CheckTarget"), pton = times->find("InetPtonSix");
    if (check == times->end() || pton == times->end() || pton->second <= 0) return 0;
    std::printf("check_target: %.3f µs a check (aim: under 2 µs), %.2fx inet_pton of the same six texts (%.3f µs)\n",
                check->second * 1000, check->second / pton->second, pton->second * 1000);
    return 0;
}
