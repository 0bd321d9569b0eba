#include "zemlar-workload/egress/carrier.hpp"

namespace zemlar_workload {

namespace {

class NoInternetCarrier final : public EgressCarrier {
  public:
    EgressAllowance standing() const override { return {}; }
    PendingFetch fetch(EgressTarget, EgressRequest, FetchContext) override {
        return ready_fetch(
            std::unexpected(EgressError::from_message("egress_refused: this computer lends no internet access")));
    }
    void report_refusal(const EgressRefusalReport&) override {}
};

} // namespace

std::shared_ptr<EgressCarrier> no_internet_carrier() { return std::make_shared<NoInternetCarrier>(); }

PendingFetch ready_fetch(FetchAnswer answer) {
    std::promise<FetchAnswer> promise;
    promise.set_value(std::move(answer));
    return promise.get_future();
}

} // namespace zemlar_workload
