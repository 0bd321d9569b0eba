/*
 * Provides the answers of carriers that can't carry something. The base class refuses QUIC, TCP
 * and UDP by default, so a carrier overrides just the ones it supports, and `NoInternetCarrier`
 * stands in where no internet is lent at all. Callers expect futures, so refusals are wrapped by
 * `ready_fetch` and `ready_link` in ones that are already complete.
 */
#include "zemlar-workload/egress/carrier.hpp"

namespace zemlar_workload {

namespace {

// Leaves `connect_tcp` and `connect_udp` to the base class, so those two refuse with its wording.
class NoInternetCarrier final : public EgressCarrier {
  public:
    EgressAllowance standing() const override { return {}; }
    PendingFetch fetch(EgressTarget, EgressRequest, FetchContext) override {
        return ready_fetch(
            std::unexpected(EgressError::from_message("egress_refused: this computer lends no internet access")));
    }
    // Reports are dropped, as this carrier keeps no record.
    void report_refusal(const EgressRefusalReport&) override {}
    PendingLink connect_quic(EgressTarget, std::string, ConnectContext) override {
        return ready_link(
            std::unexpected(EgressError::from_message("egress_refused: this computer lends no internet access")));
    }
};

} // namespace

PendingLink EgressCarrier::connect_quic(EgressTarget, std::string, ConnectContext) {
    return ready_link(std::unexpected(
        EgressError::from_message("egress_refused: this computer carries no connections for its machines yet")));
}

PendingLink EgressCarrier::connect_tcp(EgressTarget, ConnectContext) {
    return ready_link(std::unexpected(
        EgressError::from_message("egress_refused: this computer carries no TCP connections for its machines yet")));
}

PendingLink EgressCarrier::connect_udp(EgressTarget, ConnectContext) {
    return ready_link(std::unexpected(
        EgressError::from_message("egress_refused: this computer carries no UDP for its machines yet")));
}

PendingLink ready_link(LinkAnswer answer) {
    std::promise<LinkAnswer> promise;
    // The value is set before the promise goes out of scope, so the future keeps it and `get`
    // returns at once instead of throwing a broken promise.
    promise.set_value(std::move(answer));
    return promise.get_future();
}

std::shared_ptr<EgressCarrier> no_internet_carrier() { return std::make_shared<NoInternetCarrier>(); }

PendingFetch ready_fetch(FetchAnswer answer) {
    std::promise<FetchAnswer> promise;
    promise.set_value(std::move(answer));
    return promise.get_future();
}

} // namespace zemlar_workload
