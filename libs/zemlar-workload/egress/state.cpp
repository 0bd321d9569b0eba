/*
 * Tracks how much a machine sends in a minute, reads the reachable sites and figures out of its
 * grant, and ties the runs it starts to its internet state. A run shares the machine's pool,
 * window, live counter and wake slot by pointer, while grant and standing are copied into its view
 * and replaced by reconcile. Sending takes two steps: check_bytes_out asks whether the bytes fit,
 * and book_bytes_out records them afterwards. The window, view, trace sink and site cache are each
 * guarded by a lock of their own.
 */
#include "zemlar-workload/egress/state.hpp"

#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/connection.hpp"
#include "zemlar-workload/egress/fetch.hpp"
#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/pool.hpp"
#include "zemlar-workload/egress/url.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/wake.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

// Indexed by SiteKind in both directions, so the order must match the enum.
constexpr std::array<std::string_view, 5> kSiteKindWords = {"fetch", "stream", "datagram", "tcp", "udp"};
constexpr size_t kMaxSites = 64;

} // namespace

// Drops the counting slots oldest first until n fits, and answers when the last one dropped turns
// 60 seconds old. Example: figure 100, 60 bytes at second 10, 30 bytes at second 30, now 40, n 20.
// The sum of 110 is too much; without the first slot it is 50, so the wait is 10 + 60 - 40 = 30.
std::optional<uint64_t> OutWindow::wait_for(uint64_t now, uint64_t figure, uint64_t n) const {
    std::vector<Slot> counting;
    uint64_t spent = 0;
    for (const Slot& s : slots_)
        if (s.bytes != 0 && s.second <= now && now - s.second < 60) {
            counting.push_back(s);
            spent = saturating_add(spent, s.bytes);
        }
    if (saturating_add(spent, n) <= figure) return std::nullopt;
    // More than a whole minute's figure won't fit even in an empty window, so no slot's expiry is
    // worth computing.
    if (n > figure) return 60;
    std::sort(counting.begin(), counting.end(), [](const Slot& a, const Slot& b) { return a.second < b.second; });
    uint64_t remaining = spent;
    for (const Slot& s : counting) {
        remaining -= std::min(remaining, s.bytes);
        if (saturating_add(remaining, n) <= figure) return std::clamp<uint64_t>(s.second + 60 - now, 1, 60);
    }
    return 60;
}

uint64_t OutWindow::spent(uint64_t now) const {
    uint64_t spent = 0;
    for (const Slot& s : slots_)
        if (s.bytes != 0 && s.second <= now && now - s.second < 60) spent = saturating_add(spent, s.bytes);
    return spent;
}

void OutWindow::book(uint64_t now, uint64_t n) {
    Slot& slot = slots_[now % slots_.size()];
    // Seconds 65 and 125 share slot 5. What the slot held from 60 or more seconds ago no longer
    // counts, so it can be overwritten.
    if (slot.second != now) slot = Slot{now, 0};
    slot.bytes = saturating_add(slot.bytes, n);
}

EgressHost::EgressHost(std::shared_ptr<EgressCarrier> c)
    : carrier(c ? std::move(c) : no_internet_carrier()), out(std::make_shared<EgressWindow>()),
      live(std::make_shared<std::atomic<uint64_t>>(0)), pool(std::make_shared<EgressBufferPool>()),
      wake(std::make_shared<WakeSlot>()) {}

// Reserves nothing: the bytes weigh on later checks once book_bytes_out has run.
std::optional<std::string> EgressHost::check_bytes_out(const GrantContext& grant, uint64_t n) {
    const uint64_t figure = egress::bytes_out_figure(grant);
    std::lock_guard lock(out->lock);
    if (auto wait = out->window.wait_for(egress::unix_seconds(), figure, n))
        return fmt::format("egress_budget: {} bytes out a minute; resets in {} s", figure, *wait);
    return std::nullopt;
}

void EgressHost::book_bytes_out(uint64_t n) {
    std::lock_guard lock(out->lock);
    out->window.book(egress::unix_seconds(), n);
}

std::shared_ptr<RunEgress> EgressHost::for_run(std::shared_ptr<EgressHost>& slot, GrantContext grant, bool look,
                                               const TraceBuffer* trace) {
    // A null carrier makes the constructor fall back to no_internet_carrier().
    if (!slot) slot = std::make_shared<EgressHost>(nullptr);
    EgressHost& host = *slot;
    auto run = std::make_shared<RunEgress>();
    const TraceBuffer::Ids ids = trace ? trace->ids() : TraceBuffer::Ids{};
    run->set_view({.grant = std::move(grant),
                   .trace_id = ids.trace,
                   .run_id = ids.run,
                   .carrier = host.carrier,
                   .look = look,
                   .live_connections = host.live_connections()});
    run->pool = host.pool;
    run->window = host.out;
    run->live = host.live;
    run->wake = host.wake;
    run->flow_idle = host.flow_idle;
    // Dropping expired entries before each push keeps the list from growing with runs that are
    // gone.
    std::erase_if(host.runs, [](const std::weak_ptr<RunEgress>& r) { return r.expired(); });
    host.runs.push_back(run);
    return run;
}

void EgressHost::reconcile(const GrantContext& grant, bool look, const std::string& trace_id,
                           const std::string& run_id) {
    std::erase_if(runs, [](const std::weak_ptr<RunEgress>& r) { return r.expired(); });
    // Counted once, so the runs updated in this pass get the same number.
    const uint64_t count = live_connections();
    for (const std::weak_ptr<RunEgress>& weak : runs)
        if (auto run = weak.lock()) {
            run->set_view({.grant = grant,
                           .trace_id = trace_id,
                           .run_id = run_id,
                           .carrier = carrier,
                           .look = look,
                           .live_connections = count});
            // Comes after set_view, so the run already holds the new grant when its flows are gone
            // through.
            egress::reconcile_flows(*run);
        }
}

RunEgress::View RunEgress::view() const {
    std::lock_guard lock(view_lock_);
    return view_;
}

void RunEgress::set_view(View next) {
    std::lock_guard lock(view_lock_);
    view_ = std::move(next);
}

RunEgress::TraceSink RunEgress::trace_sink() const {
    std::lock_guard lock(sink_lock_);
    return sink_;
}

void RunEgress::set_trace_sink(TraceSink sink) {
    std::lock_guard lock(sink_lock_);
    sink_ = std::move(sink);
}

EgressHost::Sites EgressHost::sites_for(std::shared_ptr<const Grant> grant) {
    std::lock_guard lock(sites_lock_);
    // Grants are compared by address, not content. The test of sites_ covers a first call with a
    // null grant, which equals the initial sites_grant_ and would otherwise get a null list. Lists
    // handed out earlier stay valid after a replacement, since callers share ownership.
    if (!sites_ || grant != sites_grant_) {
        sites_ = std::make_shared<const std::vector<EgressSite>>(grant ? egress::sites_of(*grant)
                                                                       : std::vector<EgressSite>{});
        sites_grant_ = std::move(grant);
    }
    return sites_;
}

std::chrono::nanoseconds EgressHost::time_left(std::optional<MonotonicInstant> deadline, MonotonicInstant now,
                                               std::chrono::nanoseconds wait) {
    using namespace std::chrono_literals;
    if (!deadline) return wait;
    std::chrono::nanoseconds left = *deadline > now ? *deadline - now : 0ns;
    // With 200 ms to the deadline at most 150 ms is waited; with 50 ms or less the wait is 0.
    left = left > 50ms ? left - 50ms : 0ns;
    return std::min(wait, left);
}

namespace egress {

std::string_view site_kind_word(SiteKind kind) { return kSiteKindWords[size_t(kind)]; }

uint32_t connection_figure(const GrantContext& grant) {
    const auto budget = Grant::rung_budget(grant, RungKind::Egress);
    // A missing budget and a figure of 0 both mean the grant names none.
    if (!budget || budget->concurrent == 0) return kDefaultConnections;
    return uint32_t(std::min<uint64_t>(budget->concurrent, kMaxConnections));
}

uint64_t bytes_out_figure(const GrantContext& grant) {
    const auto budget = Grant::rung_budget(grant, RungKind::Egress);
    if (!budget || budget->units_out_per_minute == 0) return kMaxBytesOutPerMinute;
    return std::min<uint64_t>(budget->units_out_per_minute, kMaxBytesOutPerMinute);
}

uint64_t unix_seconds() { return wall_clock::now_unix_ms() / 1000; }

std::vector<EgressSite> sites_of(const Grant& grant) {
    std::vector<EgressSite> out;
    if (!grant.is_signed || grant.grid.mode == "closed" || grant.range || !grant.rung(RungKind::Egress)) return out;
    for (const GrantedSite& entry : grant.sites) {
        // Counts accepted sites, so skipped entries don't use up the limit.
        if (out.size() == kMaxSites) break;
        if (entry.port == 0 || entry.port > 65535) continue;
        EgressSite site;
        for (const std::string& word : entry.kinds) {
            auto at = std::find(kSiteKindWords.begin(), kSiteKindWords.end(), word);
            // Unknown words are dropped; an entry left without a kind is skipped below.
            if (at != kSiteKindWords.end()) site.kinds.push_back(SiteKind(at - kSiteKindWords.begin()));
        }
        std::sort(site.kinds.begin(), site.kinds.end());
        // unique removes neighbours only, hence the sort first: udp, fetch, udp becomes fetch,
        // udp. Sites listing the same kinds in another order then compare equal.
        site.kinds.erase(std::unique(site.kinds.begin(), site.kinds.end()), site.kinds.end());
        site.name = normalize_name(entry.name);
        if (site.kinds.empty() || site.name.empty()) continue;
        site.addresses = entry.addresses;
        site.port = uint16_t(entry.port);
        out.push_back(std::move(site));
    }
    return out;
}

std::expected<const EgressSite*, std::string> site_for(const std::vector<EgressSite>& sites, std::string_view name,
                                                       uint16_t port) {
    // The pointer returned points into `sites`, so the caller must keep that list alive while
    // using it.
    for (const EgressSite& s : sites)
        if (s.name == name && s.port == port) return &s;
    const std::string target = port == 443 ? std::string(name) : fmt::format("{}:{}", name, port);
    return std::unexpected("egress_refused: this machine isn't allowed to reach " + target);
}

} // namespace egress

} // namespace zemlar_workload
