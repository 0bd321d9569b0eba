// The door of a run's flows: the accounting every data call on a flow asks
// first, its trace sink and its registry of flows.
#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/streams.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

// Asks about the day alone; a spent budget doesn't show here, but does in read_allowance. The
// refusal text is turned back into a typed error by its leading code.
std::optional<EgressError> RunEgress::standing_refusal() const {
    return with_view([](const View& view) -> std::optional<EgressError> {
        if (auto refused = Grant::check_day(view.grant, RungKind::Egress)) return EgressError::from_message(*refused);
        return std::nullopt;
    });
}

// The day's refusal comes before the budget's, so that one is reported when both apply. Bytes and
// refusal are filled in independently: a refusal doesn't set the bytes to zero.
RunEgress::ReadAllowance RunEgress::read_allowance() const {
    return with_view([](const View& view) {
        ReadAllowance out{.bytes = Grant::remaining(view.grant, RungKind::Egress), .refusal = std::nullopt};
        std::optional<std::string> refused = Grant::check_day(view.grant, RungKind::Egress);
        if (!refused) refused = Grant::peek_budget(view.grant, RungKind::Egress);
        if (refused) out.refusal = EgressError::from_message(*refused);
        return out;
    });
}

// The smaller of two limits: what the minute window has left and what the grant has left. With a
// figure of 1000, 400 sent and 250 remaining in the grant, the answer is 250. A grant without a
// remaining amount doesn't limit it.
uint64_t RunEgress::out_allowance() const {
    return with_view([&](const View& view) -> uint64_t {
        const uint64_t figure = egress::bytes_out_figure(view.grant);
        uint64_t sent = 0;
        {
            std::lock_guard lock(window->lock);
            sent = window->window.spent(egress::unix_seconds());
        }
        if (Grant::peek_budget(view.grant, RungKind::Egress)) return 0;
        // The figure comes from the current grant and may be below what was already sent; the test
        // keeps the unsigned subtraction from wrapping.
        const uint64_t left = figure > sent ? figure - sent : 0;
        return std::min(Grant::remaining(view.grant, RungKind::Egress).value_or(UINT64_MAX), left);
    });
}

// The window is asked first, then the grant is charged, then the window books the bytes. A refusal
// by either one thus leaves both without these bytes.
std::optional<EgressError> RunEgress::charge_out(uint64_t n) {
    return with_view([&](const View& view) -> std::optional<EgressError> {
        const uint64_t figure = egress::bytes_out_figure(view.grant);
        const uint64_t now = egress::unix_seconds();
        {
            std::lock_guard lock(window->lock);
            if (auto wait = window->window.wait_for(now, figure, n))
                return EgressError{EgressErrorKind::Budget,
                                   fmt::format("{} bytes out a minute; resets in {} s", figure, *wait)};
        }
        if (auto charged = Grant::charge_amount(view.grant, RungKind::Egress, n); !charged)
            return EgressError::from_message(charged.error());
        std::lock_guard lock(window->lock);
        window->window.book(now, n);
        return std::nullopt;
    });
}

// Unlike charge_out this can't refuse; it adds to the usage, or does nothing without a grant.
void RunEgress::charge_in(uint64_t n) {
    with_view([&](const View& view) {
        if (view.grant.grant) Grant::add_usage(view.grant, RungKind::Egress, n);
    });
}

void RunEgress::trace(std::string kind, TraceFields fields) {
    std::lock_guard lock(sink_lock_);
    if (!sink_.buffer) return;
    fields.emplace_back("component", sink_.component);
    sink_.buffer->push(TraceEvent::host(std::move(kind), std::move(fields)));
}

// The strong pointers keep the flows alive after the lock is released, so callers can work on them
// without holding it.
std::vector<std::shared_ptr<EgressFlow>> RunEgress::live_flows() const {
    std::lock_guard lock(flows_lock_);
    std::vector<std::shared_ptr<EgressFlow>> out;
    for (const auto& weak : flows_)
        if (auto flow = weak.lock()) out.push_back(std::move(flow));
    return out;
}

// Expired entries are cleared on each registration, which keeps the list from growing with every
// flow ever opened.
void RunEgress::register_flow(const std::shared_ptr<EgressFlow>& flow) {
    std::lock_guard lock(flows_lock_);
    std::erase_if(flows_, [](const std::weak_ptr<EgressFlow>& f) { return f.expired(); });
    flows_.push_back(flow);
}

bool RunEgress::input_waiting() const {
    const auto flows = live_flows();
    std::optional<bool> may_read; // asked once, only when a flow holds bytes
    const auto readable = [&] {
        if (!may_read) may_read = !read_allowance().refusal;
        return *may_read;
    };
    // An error or a finished stream counts as input whatever the allowance, since a reader has to
    // learn of it. Buffered bytes count only while reading is allowed. Each flow's mutex is
    // released before `readable` asks the grant.
    for (const auto& flow : flows) {
        if (flow->closed.load() || flow->read_shut.load()) continue;
        if (flow->udp) {
            std::lock_guard lock(flow->datagrams->mutex);
            if (flow->datagrams->close_error) return true;
            if (flow->datagrams->datagrams.empty()) continue;
        } else if (flow->recv) {
            std::lock_guard lock(flow->recv->mutex);
            if (flow->recv->error || flow->recv->fin_seen) return true;
            if (flow->recv->buffered == 0) continue;
        } else {
            continue;
        }
        if (readable()) return true;
    }
    return false;
}

} // namespace zemlar_workload
