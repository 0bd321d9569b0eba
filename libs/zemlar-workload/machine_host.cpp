/*
 * Supplies what a machine's host falls back on and a few small helpers around it. The default
 * component source fetches and verifies nothing, and the default topics carrier only reports a
 * refusal. The carrier's base operations all end in one helper that asks the virtual refusal() for
 * its text, so a derived carrier overrides just the operations it really performs. The rest hands
 * out ids for tables of open instances, builds an empty app host with its memory gauge, and turns
 * the app figures into named pairs.
 */
#include "zemlar-workload/machine_host.hpp"

#include "zemlar-workload/memory_account.hpp"

namespace zemlar_workload {

namespace {

class EmptySource final : public ComponentSource {
  public:
    std::expected<std::vector<uint8_t>, obrixnet::ExecError> fetch(std::string_view) override {
        return std::unexpected(
            obrixnet::ExecError(obrixnet::ExecError::Kind::Unreachable, "this machine cannot fetch programs"));
    }
    bool verify(std::string_view, std::span<const uint8_t>, const std::array<uint8_t, 32>&) override { return false; }
    bool verify_on_grid(std::string_view, std::span<const uint8_t>, std::string_view,
                        const std::array<uint8_t, 32>&) override {
        return false;
    }
    bool verify_claim(std::string_view, std::span<const uint8_t>, std::string_view, std::string_view,
                      const std::array<uint8_t, 32>&) override {
        return false;
    }
};

class NoTopicsCarrier final : public TopicsCarrier {
  public:
    std::optional<std::string> refusal() const override { return "bus_no_route: this computer can't carry topics"; }
};

} // namespace

std::shared_ptr<ComponentSource> empty_component_source() { return std::make_shared<EmptySource>(); }
std::shared_ptr<TopicsCarrier> no_topics() { return std::make_shared<NoTopicsCarrier>(); }

// The fallback text serves a carrier that reports no refusal but leaves an operation without an
// override: the caller still gets an error in the "<code>: <message>" form.
std::unexpected<std::string> TopicsCarrier::not_carried() const {
    return std::unexpected(refusal().value_or("bus_no_route: this computer can't carry topics"));
}
TopicsCarrier::Answer<TopicEntry> TopicsCarrier::declare(std::string_view) { return not_carried(); }
TopicsCarrier::Answer<std::vector<TopicEntry>> TopicsCarrier::published() { return not_carried(); }
TopicsCarrier::Answer<bool> TopicsCarrier::retire(std::string_view) { return not_carried(); }
TopicsCarrier::Answer<void> TopicsCarrier::publish(std::string_view, std::span<const uint8_t>, std::string_view,
                                                   uint64_t) {
    return not_carried();
}
TopicsCarrier::Answer<std::vector<TopicSubscriber>> TopicsCarrier::subscribers(std::string_view) {
    return not_carried();
}
TopicsCarrier::Answer<void> TopicsCarrier::admit(std::string_view, std::string_view) { return not_carried(); }
TopicsCarrier::Answer<bool> TopicsCarrier::refuse(std::string_view, std::string_view) { return not_carried(); }
TopicsCarrier::Answer<TopicSubscription> TopicsCarrier::subscribe(std::string_view, bool) { return not_carried(); }
TopicsCarrier::Answer<bool> TopicsCarrier::unsubscribe(std::string_view) { return not_carried(); }
TopicsCarrier::Answer<std::vector<TopicSubscription>> TopicsCarrier::subscriptions() { return not_carried(); }
TopicsCarrier::Answer<std::vector<TopicMessage>> TopicsCarrier::collect(uint32_t, std::span<const std::string>) {
    return not_carried();
}
TopicsCarrier::Answer<void> TopicsCarrier::ack(std::span<const std::string>) { return not_carried(); }

// The counter moves past each id it tries, so an id just released is not reused until the counter
// comes round. With m_next at 4294967295 and that id held, the unsigned counter wraps to 0, which
// is skipped, and 1 is returned if free. The loop ends only if some nonzero id is free.
uint32_t IdCounter::take(const std::function<bool(uint32_t)>& in_use) {
    for (;;) {
        const uint32_t id = m_next++;
        if (id != 0 && !in_use(id)) return id;
    }
}

MachineApps MachineApps::make(std::shared_ptr<ComponentSource> source) {
    MachineApps apps;
    apps.lender = std::make_shared<MemoryLender>(kGaugeCapacity);
    apps.source = std::move(source);
    return apps;
}

std::vector<std::pair<std::string, uint64_t>> AppStats::report() const {
    // One nonzero figure brings out all five: a single refused open gives five pairs, four of them
    // 0.
    if (live == 0 && frames == 0 && frames_skipped == 0 && memory_bytes == 0 && refused == 0) return {};
    return {{"apps.live", live},
            {"apps.frames", frames},
            {"apps.frames_skipped", frames_skipped},
            {"apps.memory_bytes", memory_bytes},
            {"apps.refused", refused}};
}

} // namespace zemlar_workload
