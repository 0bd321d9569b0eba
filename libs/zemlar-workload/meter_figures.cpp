/*
 * Sums a machine's calls and amounts over the last minute and day, holds them against a budget's
 * figures, and words the refusal when one is spent. RateWindow::admit is the path that charges:
 * under one meter lock it sums, decides, and books either the charge or a refusal. The Grant
 * queries read the same window without booking, and only for a budget that a signed grant lists. A
 * figure of 0 sets no limit. Reset times are worked out only once a refusal is certain, since they
 * need a sort.
 */
#include "zemlar-workload/meter_figures.hpp"

#include <algorithm>
#include <array>

namespace zemlar_workload {

namespace {

// Window lengths in the unit of their slots: seconds for the minute, hours for the day. kHour
// turns a time in seconds into an hour stamp and back.
constexpr uint64_t kMinute = 60;
constexpr uint64_t kDayHours = 24;
constexpr uint64_t kHour = 3600;

// A stamp after `at` wraps to a large difference, outside the window too.
bool live_second(const RateSlot& s, uint64_t now) { return s.in_use && now - s.index < kMinute; }
// In hour 100 the stamps 77 to 100 count and 76 does not, so the day is the hour under way and the
// 23 before it.
bool live_hour(const RateSlot& s, uint64_t hour) { return s.in_use && hour - s.index < kDayHours; }

struct MinuteSums {
    uint64_t calls = 0; // 60 slots of u32 cannot overflow 64 bits
    uint64_t units = 0;
};
// One pass for both: the admitted path runs it on every charge.
MinuteSums minute_sums(const RateWindow& w, uint64_t now) {
    MinuteSums sums;
    for (const RateSlot& s : w.seconds) {
        // A slot may still hold figures from an earlier minute, so its stamp decides whether it
        // counts.
        if (!live_second(s, now)) continue;
        sums.calls += s.calls;
        sums.units = saturating_add(sums.units, s.units);
    }
    return sums;
}

// Plain functions, so that leaving_stamp can take either one as its `value` pointer.
uint64_t slot_calls(const RateSlot& s) { return s.calls; }
uint64_t slot_units(const RateSlot& s) { return s.units; }

// The stamp of the oldest live slot whose leaving brings what is left below
// `figure`; none when even the newest leaving does not. `at` and `span` are
// seconds and 60 for second slots, hours and 24 for hour slots. Runs on the
// refusal path only, on the stack.
template <size_t N>
std::optional<uint64_t> leaving_stamp(const std::array<RateSlot, N>& slots, uint64_t at, uint64_t span, uint64_t figure,
                                      uint64_t (*value)(const RateSlot&)) {
    struct Stamped {
        uint64_t stamp;
        uint64_t value;
    };
    std::array<Stamped, N> live{};
    size_t n = 0;
    uint64_t total = 0;
    for (const RateSlot& s : slots) {
        if (!s.in_use || at - s.index >= span) continue;
        live[n++] = {s.index, value(s)};
        total = saturating_add(total, value(s));
    }
    // Slots leave the window in the order of their stamps, so the walk below needs the oldest
    // first. Only the first n entries are filled.
    std::sort(live.begin(), live.begin() + ptrdiff_t(n),
              [](const Stamped& a, const Stamped& b) { return a.stamp < b.stamp; });
    for (size_t i = 0; i < n; ++i) {
        // With a figure of 10 and live slots of 4, 5 and 3 stamped 100, 110 and 120, the total of
        // 12 falls to 8 when the first leaves, so 100 is the answer. A saturated total may be less
        // than the sum of its parts, hence the floor at 0.
        total = total > live[i].value ? total - live[i].value : 0;
        if (total < figure) return live[i].stamp;
    }
    // Reached only with no live slot or a figure of 0: once all slots have left, the total is 0,
    // which is below any positive figure.
    return std::nullopt;
}

// `leaves_at - now` held to 1 … `longest`.
uint64_t seconds_until(uint64_t leaves_at, uint64_t now, uint64_t longest) {
    // Keeps the subtraction below from wrapping, and a refusal from naming a wait of 0 seconds.
    if (leaves_at <= now) return 1;
    return std::min(leaves_at - now, longest);
}

uint64_t minute_resets_in(const RateWindow& w, uint64_t now, uint64_t figure, uint64_t (*value)(const RateSlot&)) {
    const auto stamp = leaving_stamp(w.seconds, now, kMinute, figure, value);
    // A slot stamped 100 counts through second 159 and is gone at 160, so at second 148 the answer
    // is 12.
    return stamp ? seconds_until(*stamp + kMinute, now, kMinute) : 1;
}

// The budget of `kind` a signed grant lists; none otherwise.
const Budget* listed_budget(const GrantContext& context, RungKind kind) {
    // A missing grant, an unsigned one and an unlisted rung all come out as null. The pointer
    // leads into the rung itself, so it must not outlive the grant.
    if (!context.has_grant() || !context.grant->is_signed) return nullptr;
    const Rung* rung = context.grant->rung(kind);
    return rung ? &rung->budget : nullptr;
}

// Takes null, so the result of listed_budget can be passed straight in. A budget that limits calls
// alone has no unit figure.
bool has_unit_figure(const Budget* budget) {
    return budget && (budget->units_per_minute != 0 || budget->units_per_day != 0);
}

} // namespace

// There is no default case, so a compiler's switch warning can point out a kind left unnamed.
// Kinds without a code of their own share exec_budget.
std::string_view budget_code(RungKind kind) {
    switch (kind) {
    case RungKind::Mail:
        return "mail_budget";
    case RungKind::Fabric:
        return "fabric_budget";
    case RungKind::Infer:
        return "infer_token_budget";
    case RungKind::Egress:
        return "egress_budget";
    case RungKind::Gpu:
        return "gpu_budget";
    case RungKind::Owner:
        return "owner_budget";
    case RungKind::Disk:
    case RungKind::Edge:
    case RungKind::Exec:
    case RungKind::App:
    case RungKind::Publish:
        break;
    }
    return "exec_budget";
}

std::string_view call_unit(RungKind kind) {
    switch (kind) {
    case RungKind::Fabric:
        return "fetches";
    case RungKind::Exec:
        return "programs";
    case RungKind::App:
        return "apps";
    case RungKind::Gpu:
        return "dispatches";
    default:
        return "calls";
    }
}

std::string_view amount_unit(RungKind kind) {
    switch (kind) {
    case RungKind::Mail:
        return "messages";
    case RungKind::Fabric:
    case RungKind::Egress:
    case RungKind::Owner:
        return "bytes";
    case RungKind::Infer:
        return "tokens";
    case RungKind::Gpu:
        return "ms";
    default:
        return "units";
    }
}

// The period picks both the unit and the span: Fabric, UnitsDay, 5000 and 90 give "fabric_budget:
// 5000 bytes a day; resets in 90 s". model_refusal_text matches on the code and the colon, so a
// change to either must be made there too.
std::string budget_refusal(RungKind kind, BudgetPeriod period, uint64_t figure, uint64_t resets_in) {
    std::string text(budget_code(kind));
    text += ": ";
    text += std::to_string(figure);
    text += ' ';
    text += period == BudgetPeriod::CallsMinute ? call_unit(kind) : amount_unit(kind);
    text += period == BudgetPeriod::UnitsDay ? " a day" : " a minute";
    text += "; resets in ";
    text += std::to_string(resets_in);
    text += " s";
    return text;
}

uint64_t RateWindow::minute_calls(uint64_t now) const { return minute_sums(*this, now).calls; }

uint64_t RateWindow::minute_units(uint64_t now) const { return minute_sums(*this, now).units; }

uint64_t RateWindow::day_units(uint64_t now) const {
    uint64_t sum = 0;
    for (const RateSlot& s : hours)
        if (live_hour(s, now / kHour)) sum = saturating_add(sum, s.units);
    return sum;
}

namespace {

// `RateWindow::spend` with the minute's units already summed.
std::optional<std::string> spend_after(const RateWindow& w, uint64_t now, RungKind kind, uint64_t units_per_minute,
                                       uint64_t units_per_day, uint64_t minute_units) {
    // The minute is asked before the day, so when both are spent the refusal names the minute. A
    // figure counts as spent as soon as the sum reaches it.
    if (units_per_minute != 0 && minute_units >= units_per_minute)
        return budget_refusal(kind, BudgetPeriod::UnitsMinute, units_per_minute,
                              minute_resets_in(w, now, units_per_minute, slot_units));
    if (units_per_day != 0 && w.day_units(now) >= units_per_day)
        return budget_refusal(kind, BudgetPeriod::UnitsDay, units_per_day, w.day_resets_in(now, units_per_day));
    return std::nullopt;
}

} // namespace

// Takes no lock itself; peek_budget calls it with the meter's lock held. The 0 passed for an unset
// minute figure is never compared.
std::optional<std::string> RateWindow::spend(uint64_t now, RungKind kind, uint64_t units_per_minute,
                                             uint64_t units_per_day) const {
    return spend_after(*this, now, kind, units_per_minute, units_per_day,
                       units_per_minute != 0 ? minute_units(now) : 0);
}

uint64_t RateWindow::day_resets_in(uint64_t now, uint64_t figure) const {
    const auto hour = leaving_stamp(hours, now / kHour, kDayHours, figure, slot_units);
    // An hour slot leaves when the 24th hour after it begins: stamp 10 goes at (10 + 24) * 3600 =
    // 122400, so at second 122000 the answer is 400.
    return hour ? seconds_until((*hour + kDayHours) * kHour, now, kDayHours * kHour) : 1;
}

std::expected<ChargeTicket, std::string> RateWindow::admit(HostRecord& meter, RungKind kind, const Budget& budget,
                                                           uint32_t calls, uint64_t amount) {
    // The check and its booking are one step under the meter's lock. The
    // amount asked for is no part of the check: a call is let through while
    // anything is left, and booked whole.
    auto locked = meter.lock();
    // Read once, so that the sums, the reset time and the ticket all speak of the same second.
    const uint64_t now = locked.now();
    const RateWindow& w = locked.window(kind);
    // A charge of 0 calls is not held to the calls figure, only to the unit figures.
    const bool calls_figure = calls != 0 && budget.calls_per_minute != 0;
    // The slots are walked only when a minute figure applies. Otherwise the sums stay 0 and no
    // test below compares them.
    const MinuteSums minute = calls_figure || budget.units_per_minute != 0 ? minute_sums(w, now) : MinuteSums{};
    std::optional<std::string> refusal;
    if (calls_figure && minute.calls >= budget.calls_per_minute)
        refusal = budget_refusal(kind, BudgetPeriod::CallsMinute, budget.calls_per_minute,
                                 minute_resets_in(w, now, budget.calls_per_minute, slot_calls));
    else
        refusal = spend_after(w, now, kind, budget.units_per_minute, budget.units_per_day, minute.units);
    if (refusal) {
        // Booked with 0 calls and 0 units, so being refused uses up none of the budget.
        locked.book(kind, 0, 0, 1);
        return std::unexpected(std::move(*refusal));
    }
    // With 100 units a minute and 99 used, an amount of 500 is admitted and brings the minute to
    // 599. Later charges are refused until enough of that has left.
    locked.book(kind, calls, amount, 0);
    return ChargeTicket{.kind = kind, .amount = amount, .second = now, .meter = locked.instance(), .booked = true};
}

// Asks about the day alone, so a spent minute does not show here. A context whose grant lists a
// day figure must carry a meter.
std::optional<std::string> Grant::check_day(const GrantContext& context, RungKind kind) {
    const Budget* budget = listed_budget(context, kind);
    if (!budget || budget->units_per_day == 0) return std::nullopt;
    auto locked = context.meter->lock();
    const RateWindow& w = locked.window(kind);
    if (w.day_units(locked.now()) < budget->units_per_day) return std::nullopt;
    return budget_refusal(kind, BudgetPeriod::UnitsDay, budget->units_per_day,
                          w.day_resets_in(locked.now(), budget->units_per_day));
}

std::optional<std::string> Grant::peek_budget(const GrantContext& context, RungKind kind) {
    const Budget* budget = listed_budget(context, kind);
    if (!has_unit_figure(budget)) return std::nullopt;
    auto locked = context.meter->lock();
    return locked.window(kind).spend(locked.now(), kind, budget->units_per_minute, budget->units_per_day);
}

// None means that no unit figure applies, while 0 means that one is spent.
std::optional<uint64_t> Grant::remaining(const GrantContext& context, RungKind kind) {
    const Budget* budget = listed_budget(context, kind);
    if (!has_unit_figure(budget)) return std::nullopt;
    auto locked = context.meter->lock();
    const RateWindow& w = locked.window(kind);
    const auto left = [](uint64_t figure, uint64_t spent) { return figure > spent ? figure - spent : 0; };
    // Starts at the maximum so that an unset figure cannot narrow it. With 40 of 100 used this
    // minute and 970 of 1000 today, room goes to 60 and then to 30.
    uint64_t room = std::numeric_limits<uint64_t>::max();
    if (budget->units_per_minute != 0) room = left(budget->units_per_minute, w.minute_units(locked.now()));
    if (budget->units_per_day != 0) room = std::min(room, left(budget->units_per_day, w.day_units(locked.now())));
    return room;
}

std::optional<Budget> Grant::rung_budget(const GrantContext& context, RungKind kind) {
    if (context.has_grant() && context.grant->is_signed) {
        const Budget* budget = listed_budget(context, kind);
        return budget ? std::optional<Budget>(*budget) : std::nullopt;
    }
    // Without a signed grant a kind still gets a default Budget, except Owner, which gets none.
    // Under a signed grant, none means the rung is not listed.
    if (kind == RungKind::Owner) return std::nullopt;
    return Budget{};
}

// Adds to the window without any check and counts no call, so it can take a sum past its figure.
// An amount of 0 returns before the lock is taken.
void HostRecord::book(RungKind kind, uint64_t amount) {
    if (amount == 0) return;
    lock().book(kind, 0, amount, 0);
}

void HostRecord::note_refused(RungKind kind) { lock().book(kind, 0, 0, 1); }

uint64_t HostRecord::gpu_ms_this_minute() {
    auto locked = lock();
    return locked.window(RungKind::Gpu).minute_units(locked.now());
}

} // namespace zemlar_workload
