/*
 * Names rungs, supplies the open grant where a run has none, and keeps each rung's spending in
 * rings of slots. Spending is booked and read through a `Locked` view, which holds the meter's
 * mutex and settles on one second for as long as it lives. Booking raises the slots and running
 * totals together, and the usage answer sums the slots still in reach. `SharedGrant` hands runs a
 * shared handle to an unchanging grant, so a replacement reaches later contexts and leaves earlier
 * ones as they were.
 */
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/meter_figures.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>

namespace zemlar_workload {

namespace {

// Indexed by `RungKind`, so the order must match the enum; "owner" stays last because
// `open_budgets` stops one short of the end.
constexpr std::array<std::string_view, kRungKinds> kRungNames = {
    "disk", "mail", "fabric", "edge", "infer", "exec", "app", "publish", "egress", "gpu", "owner",
};

uint32_t sat_add32(uint32_t a, uint64_t b) {
    // Compares before adding, so nothing wraps: with `a` 5 below the maximum, a `b` of 5 or more
    // gives the maximum.
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    return b >= uint64_t(kMax - a) ? kMax : uint32_t(a + b);
}

// The slot of `index`, emptied first when it holds another time.
RateSlot& slot_for(RateSlot& slot, uint64_t index) {
    if (!slot.in_use || slot.index != index) slot = RateSlot{.in_use = true, .index = index};
    return slot;
}

void take_from(uint64_t& units, uint64_t amount) { units = units > amount ? units - amount : 0; }

// The meter counts whole seconds, so the wall clock's coarse reading (a few
// milliseconds behind at most) serves, at a fraction of the precise one's cost.
uint64_t wall_seconds() {
#ifdef CLOCK_REALTIME_COARSE
    timespec ts{};
    // A negative time would cast to a huge second, which the meter, never going back, would then
    // keep.
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) == 0) return ts.tv_sec < 0 ? 0 : uint64_t(ts.tv_sec);
#endif
    return unix_ms(std::chrono::system_clock::now()) / 1000;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

uint64_t next_instance() {
    static std::atomic<uint64_t> counter{0};
    // Starts at 1, so no meter shares the 0 of a default `ChargeTicket`; only uniqueness matters,
    // hence the relaxed order.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

std::string_view rung_name(RungKind kind) { return kRungNames[size_t(kind)]; }

namespace rung_kind {
std::optional<RungKind> parse(std::string_view name) {
    for (size_t i = 0; i < kRungNames.size(); ++i)
        if (kRungNames[i] == name) return RungKind(i);
    return std::nullopt;
}
} // namespace rung_kind

std::vector<Rung> Grant::open_budgets() {
    std::vector<Rung> rungs;
    rungs.reserve(kRungKinds - 1);
    for (size_t i = 0; i + 1 < kRungKinds; ++i)
        rungs.push_back(Rung{.name = std::string(kRungNames[i]), .budget = {}});
    return rungs;
}

Grant Grant::open() { return Grant{.rungs = open_budgets()}; }

// The first of duplicate names wins. The pointer leads into this grant's own list and lasts no
// longer than it.
const Rung* Grant::rung(RungKind kind) const {
    const std::string_view name = rung_name(kind);
    for (const Rung& r : rungs)
        if (same_name(r.name, name)) return &r;
    return nullptr;
}

Grant::Arc Grant::into_arc(const std::shared_ptr<HostRecord>& machine_meter, const GrantContext& context) {
    // Both handles must be present: a grant without a meter falls back to the open grant and the
    // machine's meter, never a mix.
    if (context.has_grant()) return {context.grant, context.meter};
    return {std::make_shared<const Grant>(open()), machine_meter};
}

std::shared_ptr<const Grant> Grant::current_arc(const GrantContext& context) {
    if (context.grant) return context.grant;
    return std::make_shared<const Grant>(open());
}

std::vector<RungUse> Grant::usage_record(HostRecord& meter, const Grant& grant) {
    auto locked = meter.lock();
    const uint64_t now = locked.now();
    const uint64_t hour = now / 3600;
    // Kept in a local because `rungs` below may refer to it. An unsigned grant reports the ten
    // open rungs, whatever it lists itself.
    const std::vector<Rung> open_rungs = grant.is_signed ? std::vector<Rung>{} : open_budgets();
    const std::vector<Rung>& rungs = grant.is_signed ? grant.rungs : open_rungs;

    std::vector<RungUse> uses;
    uses.reserve(rungs.size());
    for (const Rung& r : rungs) {
        RungUse use{.name = r.name};
        // A name outside the vocabulary is still reported, with all figures 0.
        if (auto kind = rung_kind::parse(r.name)) {
            const RateWindow& w = locked.window(*kind);
            use.calls_this_minute = sat_add32(0, w.minute_calls(now));
            use.units_this_minute = w.minute_units(now);
            use.units_today = w.day_units(now);
            // The ring holds 25 hours but 24 count: at hour 100, slots 77 to 100. Testing `s.index
            // <= hour` first keeps the unsigned subtraction from wrapping.
            for (const RateSlot& s : w.hours)
                if (s.in_use && s.index <= hour && hour - s.index < 24)
                    use.refused_today = sat_add32(use.refused_today, s.refused);
        }
        uses.push_back(std::move(use));
    }
    return uses;
}

GrantFacts Grant::to_wit(const Grant& grant) {
    GrantFacts facts{
        .generation = grant.generation,
        .label = grant.label,
        .grid = grant.grid,
        .owner = grant.owner,
        .rungs = grant.rungs,
        .range = std::nullopt,
        .is_signed = grant.is_signed,
    };
    if (grant.range)
        facts.range = GrantFacts::Range{
            .run_id = grant.range->run_id,
            .side = grant.range->side,
            .ends_unix_ms = grant.range->ends_unix_ms < 1 ? 0 : uint64_t(grant.range->ends_unix_ms),
        };
    return facts;
}

HostRecord::HostRecord(std::shared_ptr<const ClockSource> clock)
    : clock_(std::move(clock)), instance_(next_instance()) {}

// `lock_` is declared first, so the mutex is held before `last_second_` is read. It stays held
// until the view is destroyed; a second view of the same meter on one thread must not be opened
// meanwhile.
HostRecord::Locked::Locked(HostRecord& record) : lock_(record.mutex_), record_(record) {
    const uint64_t clock = record.clock_ ? unix_ms(record.clock_->system()) / 1000 : wall_seconds();
    now_ = std::max(clock, record.last_second_);
    record.last_second_ = now_;
}

void HostRecord::Locked::book(RungKind kind, uint32_t calls, uint64_t units, uint32_t refused) {
    RateWindow& w = window(kind);
    const uint64_t hour = now_ / 3600;
    // At second 7265 this picks second slot 5 and hour slot 2; if slot 5 still held second 7205,
    // `slot_for` empties it first.
    for (RateSlot* s : {&slot_for(w.seconds[now_ % 60], now_), &slot_for(w.hours[hour % 25], hour)}) {
        s->calls = sat_add32(s->calls, calls);
        s->units = saturating_add(s->units, units);
        s->refused = sat_add32(s->refused, refused);
    }
    w.calls = saturating_add(w.calls, calls);
    w.units = saturating_add(w.units, units);
    w.refused = saturating_add(w.refused, refused);
}

// A slot reused since then is left alone: taking back second 65 after 125 has claimed slot 5
// lowers only the hour and the total. Call counts stay.
void HostRecord::Locked::take_back(RungKind kind, uint64_t second, uint64_t units) {
    RateWindow& w = window(kind);
    if (RateSlot& s = w.seconds[second % 60]; s.in_use && s.index == second) take_from(s.units, units);
    if (RateSlot& h = w.hours[(second / 3600) % 25]; h.in_use && h.index == second / 3600) take_from(h.units, units);
    take_from(w.units, units);
}

GrantContext SharedGrant::context() const {
    const std::scoped_lock lock(mutex_);
    if (!grant_) return {};
    return GrantContext{.grant = grant_, .meter = meter_, .flags_taken_at = std::nullopt};
}

void SharedGrant::replace(Grant next) {
    const std::scoped_lock lock(mutex_);
    // Overwrites whatever generation the caller set, under the lock so that two replacements can't
    // get the same number, and before the grant becomes const.
    next.generation = grant_ ? grant_->generation + 1 : 1;
    grant_ = std::make_shared<const Grant>(std::move(next));
}

} // namespace zemlar_workload
