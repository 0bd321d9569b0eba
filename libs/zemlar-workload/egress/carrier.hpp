#pragma once
// The computer's way to the internet for its machines, as a machine's host
// sees it: how much of the day's allowance is left, one web request to one
// granted site, and the record of what was refused. The machine network
// attaches the real carrier; without one a machine gets the no-internet
// carrier, which refuses everything at once.

#include "zemlar-workload/egress/error.hpp"
#include "zemlar-workload/egress/headers.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace zemlar_workload {

struct EgressAllowance {
    enum class State : uint8_t { LendsNone, Available, UsedUp };
    State state = State::LendsNone;
    std::chrono::seconds resets_in{0}; // when used up
};

// Where a request goes: the granted name, the addresses the hub pinned for
// it (this computer's own already filtered out) and the port.
struct EgressTarget {
    std::string name;
    std::vector<std::string> addresses;
    uint16_t port = 443;
};

struct EgressRequest {
    std::string method; // upper case
    std::string path;   // begins with "/"
    HeaderList headers;
    std::vector<uint8_t> body;
};

struct EgressResponse {
    uint16_t status = 0;
    HeaderList headers;
    std::vector<uint8_t> body;
};

struct FetchContext {
    std::string trace_id;
    std::string run_id;
    std::chrono::nanoseconds allowance{0};
    uint32_t free_slots = 1;
};

using FetchAnswer = std::expected<EgressResponse, EgressError>;
// An answer still coming; dropping it abandons the request.
using PendingFetch = std::future<FetchAnswer>;

// What a refusal leaves with the carrier.
struct EgressRefusalReport {
    std::string name;
    uint16_t port = 0;
    std::string protocol;
    std::string label;
    std::string code;
    std::string message;
    std::string trace_id;
    std::string run_id;
};

class EgressCarrier {
  public:
    virtual ~EgressCarrier() = default;
    [[nodiscard]] virtual EgressAllowance standing() const = 0;
    // At most one request to one of the target's addresses, the certificate
    // checked against the name, no redirect followed.
    [[nodiscard]] virtual PendingFetch fetch(EgressTarget target, EgressRequest request, FetchContext context) = 0;
    virtual void report_refusal(const EgressRefusalReport& report) = 0;
};

// Lends none; every fetch is refused at once with "this computer lends no internet access".
[[nodiscard]] std::shared_ptr<EgressCarrier> no_internet_carrier();
// A pending answer that is already there.
[[nodiscard]] PendingFetch ready_fetch(FetchAnswer answer);

} // namespace zemlar_workload
