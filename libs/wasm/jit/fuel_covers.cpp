#include "wasm/jit/fuel_covers.hpp"

#include "wasm/code.hpp"
#include "wasm/jit/runtime.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace wasm::jit {

namespace {

// What an op may be to the covers.
enum class Kind : uint8_t {
    Plain,  // charges nothing
    Charge, // a `fuel` op, or a branch charging its way on: tested or covered
    Epoch,  // a `fuel_epoch` op: always tested, as it looks at the epoch on a slice gone
    Stop,   // spends fuel no test saw (a call's callee, a loop run whole), or looks at the epoch
    Call,   // a direct call of a small function (CalleeCharge): a charge of its most where guarded, else a stop
};

// What a charging op charges: a metering op its operand, a branch its last.
uint32_t charge_of(const uint32_t* code, size_t pos, size_t w) {
    const Op op = Op(code[pos]);
    return op == Op::fuel || op == Op::fuel_epoch ? code[pos + 1] : code[pos + w - 1];
}

// A charge past what an immediate holds is a stop.
Kind kind_at(const uint32_t* code, size_t pos, size_t w) {
    const Op op = Op(code[pos]);
    if (op == Op::fuel || op == Op::fuel_epoch || charges_next(op))
        return charge_of(code, pos, w) > uint32_t(INT32_MAX) ? Kind::Stop
               : op == Op::fuel_epoch                        ? Kind::Epoch
                                                             : Kind::Charge;
    const std::string_view name = kOpInfo[size_t(op)].name;
    // A table's targets charge their own.
    if (op == Op::epoch || op == Op::jit_enter || runs_whole_loop(op) || name.starts_with("call") ||
        (name.ends_with("_fuel") && !name.starts_with("br_table")) || name.ends_with("_scan"))
        return Kind::Stop;
    return Kind::Plain;
}

// The step of `slot` closing a counted loop's turn at `pos`: slot = slot +
// `step`, back to the head while it is not the limit, a constant or a slot
// (`limit_slot`) the turn leaves alone. The step is the op itself, or an
// `i32_add_imm` right before it (at `before`) when it only compares. A step
// by a power of two reaches the limit in a number of turns a shift finds.
// A step up while below a constant limit (unsigned, `below`) turns once and
// then while the slot, stepped, stays below it: counted when no slot below
// it steps past 2^32 twice, whatever it starts at. Its step may be a slot
// (`step_slot`) the turn leaves alone, which its way in then checks.
struct CountingStep {
    uint32_t slot;
    int32_t step;
    uint32_t limit;
    uint32_t limit_slot;
    uint32_t at; // the op stepping `slot`
    bool below = false;
    uint32_t step_slot = kNoLimitSlot;
};
std::optional<CountingStep> counting_step(const uint32_t* code, size_t pos, size_t before) {
    const std::string_view name = kOpInfo[code[pos]].name;
    const auto found = [&]() -> std::optional<CountingStep> {
        // A step2's first step is of another slot, in its first three
        // words; a store8_step's store takes the first four.
        const bool two = name.starts_with("step2_"), stored = name.starts_with("store8_step_");
        const std::string step = two ? "step" + std::string(name.substr(5)) : std::string(name.substr(stored ? 7 : 0));
        const size_t at = two ? 4 : stored ? 5 : 1;
        const bool below = step.starts_with("step_imm_lt_u") || step.starts_with("step_lt_u");
        if (step.starts_with("step_lt_u")) {
            // By a slot: either operand of the add, the other being the slot stepped.
            const uint32_t w = code[pos + at], a = code[pos + at + 1], b = code[pos + at + 2];
            const uint32_t limit = code[pos + at + 3];
            if ((w != a && w != b) || a == b || limit == 0) return std::nullopt;
            return CountingStep{w, 0, limit, kNoLimitSlot, uint32_t(pos), true, w == a ? b : a};
        }
        if (step.starts_with("step_imm_ne") || step.starts_with("step_imm_lt_u")) {
            const int32_t by = int32_t(code[pos + at + 2]);
            const uint32_t limit = code[pos + at + 3];
            if (below && (by <= 0 || uint64_t(limit) + 2 * uint64_t(by) - 1 > UINT32_MAX)) return std::nullopt;
            return code[pos + at] == code[pos + at + 1] && (at != 4 || code[pos + 1] != code[pos + 4])
                       ? std::optional(CountingStep{code[pos + at], by, limit, kNoLimitSlot, uint32_t(pos), below})
                       : std::nullopt;
        }
        if (before == 0 || Op(code[before]) != Op::i32_add_imm || code[before + 1] != code[before + 2])
            return std::nullopt;
        const uint32_t s = code[before + 1], a = code[pos + 1], b = code[pos + 2];
        const auto stepped = [&](uint32_t limit, uint32_t limit_slot) {
            return CountingStep{s, int32_t(code[before + 3]), limit, limit_slot, uint32_t(before)};
        };
        if (name.starts_with("br_if") && a == s) return stepped(0, kNoLimitSlot);
        if (name.starts_with("br_i32_ne_imm")) return a == s ? std::optional(stepped(b, kNoLimitSlot)) : std::nullopt;
        if (name.starts_with("br_i32_ne") && a != b && (a == s || b == s)) return stepped(0, a == s ? b : a);
        return std::nullopt;
    }();
    if (!found || found->step_slot != kNoLimitSlot) return found;
    const uint32_t size = found->step < 0 ? uint32_t(-int64_t(found->step)) : uint32_t(found->step);
    if (size == 0 || (size & (size - 1)) != 0) return std::nullopt;
    return found;
}

// Whether the op at `pos` may write `slot`: it names it as written, or
// writes what its layout does not name.
bool may_write(const uint32_t* code, size_t pos, uint32_t slot) {
    const Op op = Op(code[pos]);
    const std::string_view layout = kOpInfo[size_t(op)].layout;
    if (op == Op::simd || (layout.empty() && op != Op::ret && op != Op::unreachable)) return true;
    size_t k = 1;
    for (char c : layout) {
        if (c == 'w' && code[pos + k] == slot) return true;
        if (std::string_view("wrRitLB").find(c) == std::string_view::npos) return true;
        k += c == 'L' ? 2 : 1;
    }
    return false;
}

// Whether the op at `pos` traps only by faulting on the memory's guard
// pages, if at all, calls nothing and does not return.
bool only_faults(const uint32_t* code, size_t pos) {
    const Op op = Op(code[pos]);
    const std::string_view name = kOpInfo[size_t(op)].name;
    if (op == Op::simd || op == Op::unreachable || name.starts_with("ret") || runs_slow(uint32_t(op))) return false;
    for (const std::string_view word : {"div", "rem", "trunc", "call", "memory", "table", "atomic"})
        if (name.contains(word)) return false;
    return true;
}

// The covers, with tests at `br`s into joins (see below) when `way_tests`
// and epochs' tests left out where a test before makes sure of them when
// `lower_epochs`; none when a test would make sure of more than rbp holds
// back.
std::optional<FuelCovers> covers_of(const std::vector<uint32_t>& code, std::pair<uint32_t, uint32_t> zeroed,
                                    const CalleeCharges* callees, bool way_tests, bool lower_epochs) {
    const size_t n = code.size();
    const uint32_t* c = code.data();
    // Where each op starts, what it is, and whether any branch goes back.
    std::vector<uint32_t> starts;
    std::vector<uint8_t> kinds(n, uint8_t(Kind::Plain));
    // Per position, the ways back in as the last pass found them: at first all untested.
    std::vector<uint8_t> back(n + 1, 0);
    // Every branch as (from, to), and by where it goes.
    std::vector<std::pair<uint32_t, uint32_t>> from_to, to_from;
    // Per call of a small function, what it charges, and whether that looks at the epoch.
    std::vector<CalleeCharge> called;
    std::vector<uint32_t> called_at;
    for (size_t pos = 1, w = 0; pos < n; pos += w) {
        w = whole_width(c, pos);
        if (w == 0 || pos + w > n) return FuelCovers{};
        starts.push_back(uint32_t(pos));
        kinds[pos] = uint8_t(kind_at(c, pos, w));
        if (const Op op = Op(c[pos]); callees && *callees && (op == Op::call_local || op == Op::call_local_fuel))
            if (const auto callee = (*callees)(c[pos + 1])) {
                kinds[pos] = uint8_t(Kind::Call);
                called.push_back(*callee);
                called_at.push_back(uint32_t(pos));
            }
        for_each_target(c, pos, [&](size_t k) {
            const int64_t t = branch_target(c, pos, k);
            if (t < 1 || size_t(t) >= n) return;
            from_to.emplace_back(uint32_t(pos), uint32_t(t));
            if (t <= int64_t(pos)) back[size_t(t)] = 2;
        });
    }
    const auto call_at = [&](uint32_t pos) -> const CalleeCharge& {
        return called[size_t(std::ranges::lower_bound(called_at, pos) - called_at.begin())];
    };
    // A position is guarded when every way in comes from a test or from a
    // guarded op that no stop ends. In order, with the ways back as the pass
    // before found them, so a loop with no test in it stays unguarded. Per
    // position, 1 when every way so far is guarded, 2 when one is not. First
    // with the epochs' tests alone, then with a test at each charge they
    // leave unguarded; a test stays one, so that what it guarded stays
    // guarded by it, and it makes sure of its way on alone.
    std::vector<uint8_t> guarded(n, 0), test(n, 0), ahead(n + 1), back_next(n + 1);
    const auto settle = [&](bool charges_test, int passes = 8) {
        // A pass per loop a way back crosses: past a few, what stays unguarded only costs tests.
        for (int pass = 0, changed = 1; changed && pass < passes; ++pass) {
            changed = 0;
            std::ranges::fill(ahead, 0);
            std::ranges::fill(back_next, 0);
            for (uint32_t pos : starts) {
                const size_t w = whole_width(c, pos);
                const Kind kind = Kind(kinds[pos]);
                const uint8_t in = std::max(ahead[pos], back[pos]);
                if (in == 1 && !guarded[pos]) guarded[pos] = 1, changed = 1;
                if (!test[pos] && (kind == Kind::Epoch || (charges_test && kind == Kind::Charge && !guarded[pos])))
                    test[pos] = 1, changed = 1;
                const uint8_t on = guarded[pos] && !test[pos] && kind != Kind::Stop ? 1 : 2;
                for_each_target(c, pos, [&](size_t k) {
                    const int64_t t = branch_target(c, pos, k);
                    if (t < 1 || size_t(t) >= n) return;
                    uint8_t& way = size_t(t) > pos ? ahead[size_t(t)] : back_next[size_t(t)];
                    way = std::max(way, test[pos] && Op(c[pos]) == Op::br ? uint8_t(1) : on);
                });
                if (!ends_flow(Op(c[pos]))) ahead[pos + w] = std::max<uint8_t>(ahead[pos + w], test[pos] ? 1 : on);
            }
            back.swap(back_next);
        }
    };
    const std::vector<uint8_t> back_first = back;
    // With the ways' tests, the way on from a call (or another stop) tests
    // right after it, charging nothing, where else the charges after it
    // would: so a branch before those charges guards where it goes.
    // A charge too large to test as the others stays as it is.
    std::vector<uint32_t> stops;
    if (way_tests)
        for (uint32_t pos : starts)
            if (const Op op = Op(c[pos]); Kind(kinds[pos]) == Kind::Stop && !ends_flow(op) &&
                                          pos + whole_width(c, pos) < n && op != Op::fuel && op != Op::fuel_epoch &&
                                          !charges_next(op))
                stops.push_back(pos), test[pos] = 1;
    settle(false);
    settle(true);
    // A join every way into is guarded but some `br`s (a dispatch's cases
    // that end in a call, say) is guarded by a test at each of those, which
    // charges nothing: the charges after the join need not test.
    if (way_tests) {
        const auto guards_on = [&](uint32_t pos) {
            return guarded[pos] && !test[pos] && Kind(kinds[pos]) != Kind::Stop;
        };
        const auto br_target = [&](uint32_t pos) {
            const int64_t t = branch_target(c, pos, pos + target_operand(Op::br));
            return t > int64_t(pos) && size_t(t) < n ? uint32_t(t) : 0;
        };
        // Per position, 1 when the only unguarded ways in are such `br`s, 2
        // when another is; `fallen` the same with the fall from an op that
        // charges nothing taken as such a `br`, and `reached` when a
        // guarded way comes in too.
        std::vector<uint8_t> open(n + 1, 0), fallen(n + 1, 0), reached(n + 1, 0);
        for (uint32_t pos : starts) {
            const bool on = guards_on(pos), br = Op(c[pos]) == Op::br && br_target(pos) != 0;
            for_each_target(c, pos, [&](size_t k) {
                const int64_t t = branch_target(c, pos, k);
                if (t < 1 || size_t(t) >= n) return;
                if (on) reached[size_t(t)] = 1;
                else
                    open[size_t(t)] = std::max<uint8_t>(open[size_t(t)], br ? 1 : 2),
                    fallen[size_t(t)] = std::max<uint8_t>(fallen[size_t(t)], br ? 1 : 2);
            });
            if (ends_flow(Op(c[pos]))) continue;
            const size_t next = pos + whole_width(c, pos);
            if (on || test[pos]) {
                reached[next] = 1;
                continue;
            }
            open[next] = 2;
            const Kind kind = Kind(kinds[pos]);
            const bool fall = (kind == Kind::Plain || kind == Kind::Stop) && next < n && back_first[next] == 0;
            fallen[next] = std::max<uint8_t>(fallen[next], fall ? 1 : 2);
        }
        std::vector<uint32_t> brs;
        for (uint32_t pos : starts) {
            if (const uint32_t t = Op(c[pos]) == Op::br && !guards_on(pos) ? br_target(pos) : 0;
                t != 0 && !guarded[t] && (open[t] == 1 || (fallen[t] == 1 && reached[t])))
                brs.push_back(pos);
            // A join a guarded way comes into, after an op that falls into it unguarded.
            const size_t next = pos + whole_width(c, pos);
            if (!ends_flow(Op(c[pos])) && next < n && !guards_on(pos) && !test[pos] && fallen[next] == 1 &&
                reached[next] && !guarded[next])
                brs.push_back(pos);
        }
        // Again from the start, as a test stays one: the charges after the
        // joins need none now. A join's test after an op that another such
        // test guards is left out, and the rest settled again.
        const auto settle_with = [&] {
            std::ranges::fill(guarded, 0);
            std::ranges::fill(test, 0);
            back = back_first;
            for (uint32_t pos : brs) test[pos] = 1;
            for (uint32_t pos : stops) test[pos] = 1;
            settle(false);
            settle(true);
        };
        if (!brs.empty()) {
            settle_with();
            if (std::erase_if(brs, [&](uint32_t pos) { return guarded[pos] && Kind(kinds[pos]) == Kind::Plain; }) != 0)
                settle_with();
        }
    }
    // An epoch's test that tests before it guard on every way in (the
    // loop head of a dispatch after a function's start, say) need not test:
    // the slice they made sure of is not gone there, so the interpreter
    // would not look at the epoch either. It charges as a covered charge
    // then. Only those guarded in one pass forward, with every way back
    // unguarded: their guards come before them, so none leans on another's
    // test or on its own, and what those tests guarded stays guarded.
    if (lower_epochs) {
        std::ranges::fill(guarded, 0);
        back = back_first;
        settle(false, 1);
        std::vector<uint32_t> lowered;
        for (uint32_t pos : starts)
            if (Kind(kinds[pos]) == Kind::Epoch && test[pos] && guarded[pos]) lowered.push_back(pos);
        for (uint32_t pos : lowered) test[pos] = 0, kinds[pos] = uint8_t(Kind::Charge);
        std::ranges::fill(guarded, 0);
        back = back_first;
        settle(false);
        settle(true);
    }
    // Backward, the most the covered charges from a guarded position add up
    // to on a way to the next test: the guarded ops without tests make no
    // loop but those whose turns are known (below), whose heads add up all
    // their turns, so this settles.
    struct KnownTurns {
        uint32_t head;
        uint32_t charges; // of all its turns and its step's way out
        uint32_t end;     // the op after the step
    };
    std::vector<KnownTurns> known;
    std::vector<uint32_t> most(n, 0);
    const auto most_from = [&](int64_t t) {
        return t >= 1 && size_t(t) < n && guarded[size_t(t)] && !test[size_t(t)] ? most[size_t(t)] : 0;
    };
    const auto settle_most = [&] {
        for (int pass = 0; pass < 16; ++pass) {
            bool settled = true;
            for (size_t i = starts.size(); i-- > 0;) {
                const uint32_t pos = starts[i];
                const Kind kind = Kind(kinds[pos]);
                if (test[pos] || !guarded[pos] || kind == Kind::Stop || kind == Kind::Epoch) continue;
                const size_t w = whole_width(c, pos);
                uint32_t after = 0;
                if (const auto k = std::ranges::find(known, pos, &KnownTurns::head); k != known.end()) {
                    after = k->charges + most_from(k->end);
                } else {
                    after = ends_flow(Op(c[pos])) ? 0 : most_from(int64_t(pos + w));
                    for_each_target(c, pos,
                                    [&](size_t k) { after = std::max(after, most_from(branch_target(c, pos, k))); });
                    if (kind == Kind::Charge) after += charge_of(c, pos, w);
                    else if (kind == Kind::Call) after += call_at(pos).most;
                }
                after = std::min(after, kMaxFuelReserve + 1);
                if (after != most[pos]) most[pos] = after, settled = false;
            }
            if (settled) return true;
        }
        return false;
    };
    if (!settle_most()) return std::nullopt;
    to_from.reserve(from_to.size());
    for (auto [from, to] : from_to) to_from.emplace_back(to, from);
    std::ranges::sort(to_from);
    // Whether the ops after the loop head at `starts[i]`, to `end`, trap
    // only by faulting on memory, the last not even so unless it stores
    // before it steps: a fault then comes before the turn's step, which
    // tells a prepaid loop's turns after it.
    const auto only_faults_through = [&](size_t i, uint32_t end) {
        for (size_t k = i + 1; k < starts.size() && starts[k] < end; ++k) {
            const Op op = Op(c[starts[k]]);
            if (!only_faults(c, starts[k]) || (starts[k] + whole_width(c, starts[k]) >= end && accesses_memory(op) &&
                                               !kOpInfo[size_t(op)].name.starts_with("store8_step_")))
                return false;
        }
        return true;
    };
    // A loop at a metering op `head` that tests, entered only by falling
    // into it, left only by falling out of its one way back, a counting
    // step no other op of it writes the slot of, with no test or stop
    // inside: a turn charges at most the head and what its test reserves.
    const auto counted_at = [&](size_t i) -> std::optional<CountedLoop> {
        const uint32_t head = starts[i];
        const Op op = Op(c[head]);
        if (i == 0 || ends_flow(Op(c[starts[i - 1]])) || (op != Op::fuel && op != Op::fuel_epoch) ||
            Kind(kinds[head]) == Kind::Stop || c[head + 1] > kMaxFuelReserve)
            return std::nullopt;
        auto in = std::ranges::lower_bound(to_from, std::pair{head, 0u});
        if (in == to_from.end() || in->first != head || (in + 1 != to_from.end() && (in + 1)->first == head))
            return std::nullopt;
        const uint32_t last = in->second;
        if (last <= head) return std::nullopt;
        const size_t at_last = size_t(std::ranges::lower_bound(starts, last) - starts.begin());
        const auto step = counting_step(c, last, at_last > i + 1 ? starts[at_last - 1] : 0);
        if (!step) return std::nullopt;
        // Nothing from outside goes in past the head, nor past a step before the way back.
        for (auto it = in + 1; it != to_from.end() && it->first <= last; ++it)
            if (it->second <= head || it->second > last || (it->first == last && step->at != last))
                return std::nullopt;
        for (size_t k = i + 1; k < starts.size() && starts[k] <= last; ++k) {
            const uint32_t pos = starts[k];
            const Kind kind = Kind(kinds[pos]);
            if (test[pos] || !guarded[pos] || kind == Kind::Stop || kind == Kind::Epoch || kind == Kind::Call ||
                (pos != step->at && may_write(c, pos, step->slot)) ||
                (step->limit_slot != kNoLimitSlot && may_write(c, pos, step->limit_slot)) ||
                (step->step_slot != kNoLimitSlot && may_write(c, pos, step->step_slot)))
                return std::nullopt;
        }
        // Nothing inside goes out, nor back but the step.
        for (auto it = std::ranges::lower_bound(from_to, std::pair{head + 1, 0u}); it != from_to.end() && it->first <= last;
             ++it)
            if (it->first == last ? it->second != head : it->second <= it->first || it->second > last)
                return std::nullopt;
        // Backward through a turn, whose ways only go forward: the most
        // each op's way to the step adds up to. The step's own charge is
        // on its way out.
        const size_t first = i + 1, end = size_t(std::ranges::upper_bound(starts, last) - starts.begin());
        std::vector<uint32_t> turn(end - first, 0);
        const auto turn_from = [&](int64_t t) {
            return turn[size_t(std::ranges::lower_bound(starts, uint32_t(t)) - starts.begin()) - first];
        };
        for (size_t k = end - 1; k-- > first;) {
            const uint32_t pos = starts[k];
            uint32_t after = ends_flow(Op(c[pos])) ? 0 : turn[k + 1 - first];
            for_each_target(c, pos, [&](size_t w) { after = std::max(after, turn_from(branch_target(c, pos, w))); });
            if (Kind(kinds[pos]) == Kind::Charge) after += charge_of(c, pos, whole_width(c, pos));
            turn[k - first] = after;
        }
        const uint32_t exit = last + uint32_t(whole_width(c, last));
        const uint32_t out = (Kind(kinds[last]) == Kind::Charge ? charge_of(c, last, exit - last) : 0) + most_from(exit);
        // The copy testing every charge comes back where only the step leads.
        const auto to_exit = std::ranges::lower_bound(to_from, std::pair{exit, 0u});
        const bool returns = exit < n && (to_exit == to_from.end() || to_exit->first != exit);
        const bool prepaid = turn[0] == 0 && step->limit_slot == kNoLimitSlot && only_faults_through(i, exit);
        return CountedLoop{head,          returns ? exit : 0, exit,    step->slot,          step->step,
                           step->limit,   step->limit_slot,   step->step_slot, step->below, c[head + 1] + turn[0],
                           out,           prepaid};
    };
    // A counted loop whose slot is set to a constant on its only way in (or
    // is a local the function's start zeroes, not written on the way)
    // turns a number of times known here, which then charge a known most:
    // the test before it makes sure of all of them, so its head only
    // subtracts and its way in checks nothing (the xxh3 stripe's lanes, a
    // turn a lane). One loop at a time, kept while every test's reserve
    // stays within what rbp holds back.
    const auto targeted = [&](uint32_t pos) {
        const auto it = std::ranges::lower_bound(to_from, std::pair{pos, 0u});
        return it != to_from.end() && it->first == pos;
    };
    const auto start_of = [&](size_t i, uint32_t slot) -> std::optional<uint32_t> {
        for (size_t k = i; k-- > 0 && i - k <= 16;) {
            const uint32_t pos = starts[k];
            if (may_write(c, pos, slot))
                return Op(c[pos]) == Op::const32 && c[pos + 1] == slot ? std::optional(c[pos + 2]) : std::nullopt;
            if (Kind(kinds[pos]) == Kind::Stop || Kind(kinds[pos]) == Kind::Call || targeted(pos)) return std::nullopt;
            if (k == 0) return slot >= zeroed.first && slot < zeroed.second ? std::optional(0u) : std::nullopt;
            if (ends_flow(Op(c[starts[k - 1]]))) return std::nullopt;
        }
        return std::nullopt;
    };
    FuelCovers out;
    const auto reserves_fit = [&] {
        for (uint32_t pos : starts) {
            if (!test[pos]) continue;
            const int64_t on = Op(c[pos]) == Op::br ? branch_target(c, pos, pos + target_operand(Op::br))
                                                    : int64_t(pos + whole_width(c, pos));
            if (most_from(on) > kMaxFuelReserve) return false;
        }
        return true;
    };
    for (size_t i = 0, tries = 0; i < starts.size() && tries < 16; ++i) {
        const uint32_t head = starts[i];
        if (!test[head] || !guarded[head]) continue;
        const auto l = counted_at(i);
        const auto from = l && l->limit_slot == kNoLimitSlot && !l->below ? start_of(i, l->slot) : std::nullopt;
        if (!from) continue;
        const uint32_t size = l->step < 0 ? uint32_t(-int64_t(l->step)) : uint32_t(l->step);
        const uint32_t apart = l->step > 0 ? l->limit - *from : *from - l->limit;
        // None at the limit already: it turns 2^32 / size times.
        const uint64_t turns = apart % size == 0 ? apart / size : 0;
        if (turns == 0 || turns * l->turn + l->out > kMaxFuelReserve) continue;
        ++tries;
        const uint8_t kind = kinds[head];
        known.push_back({head, uint32_t(turns * l->turn + l->out - most_from(l->end)), l->end});
        test[head] = 0, kinds[head] = uint8_t(Kind::Charge);
        if (settle_most() && reserves_fit()) {
            const bool prepaid = l->turn == c[head + 1] && only_faults_through(i, l->end);
            out.known.push_back(
                {head, l->end, l->slot, l->step, l->limit, uint32_t(turns), c[head + 1], prepaid});
            continue;
        }
        known.pop_back();
        test[head] = 1, kinds[head] = kind;
        if (!settle_most()) return std::nullopt;
    }
    // Per guarded position, whether an epoch's charge is among those covered
    // on a way from it to the next test.
    std::vector<uint8_t> epochal(n, 0);
    const auto epochal_from = [&](int64_t t) {
        return t >= 1 && size_t(t) < n && guarded[size_t(t)] && !test[size_t(t)] && epochal[size_t(t)];
    };
    for (int pass = 0, changed = 1; changed && pass < 16; ++pass) {
        changed = 0;
        for (size_t i = starts.size(); i-- > 0;) {
            const uint32_t pos = starts[i];
            const Kind kind = Kind(kinds[pos]);
            if (test[pos] || !guarded[pos] || kind == Kind::Stop || kind == Kind::Epoch || epochal[pos]) continue;
            bool on = (kind == Kind::Charge && Op(c[pos]) == Op::fuel_epoch) || (kind == Kind::Call && call_at(pos).epoch);
            on = on || (!ends_flow(Op(c[pos])) && epochal_from(int64_t(pos + whole_width(c, pos))));
            for_each_target(c, pos, [&](size_t k) { on = on || epochal_from(branch_target(c, pos, k)); });
            if (on) epochal[pos] = 1, changed = 1;
        }
    }
    out.reserve.assign(n, 0);
    out.covered.assign(n, 0);
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint32_t pos = starts[i];
        const size_t w = whole_width(c, pos);
        if (guarded[pos] && !test[pos] && (Kind(kinds[pos]) == Kind::Charge || Kind(kinds[pos]) == Kind::Call))
            out.covered[pos] = 1;
        if (!test[pos]) continue;
        // A `br` makes sure of the way it goes.
        const bool br = Op(c[pos]) == Op::br;
        const uint32_t on = br ? uint32_t(branch_target(c, pos, pos + target_operand(Op::br))) : uint32_t(pos + w);
        const uint32_t reserve = most_from(on);
        if (reserve > kMaxFuelReserve) return std::nullopt;
        const auto counted = counted_at(i);
        if (reserve == 0 && !counted) continue;
        if (counted) out.counted.push_back(*counted);
        if (!br && (Kind(kinds[pos]) == Kind::Plain || Kind(kinds[pos]) == Kind::Stop)) out.falls.push_back(pos);
        out.reserve[pos] = reserve;
        out.epochs_ahead.push_back(epochal_from(on));
        out.tests.push_back(pos);
        out.entries.push_back(on);
    }
    if (out.tests.empty()) return out;
    out.careful.assign(n, 0);
    // From an op no untested charge follows before a test, both copies run alike.
    for (uint32_t pos : starts)
        if (guarded[pos] && !test[pos] && most[pos] != 0) out.careful[pos] = 1;
    for (uint32_t on : out.entries) out.careful[on] = 1;
    for (const CountedLoop& l : out.counted)
        for (auto it = std::ranges::lower_bound(starts, l.head); it != starts.end() && *it < l.end; ++it)
            out.careful[*it] = 1;
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint32_t pos = starts[i];
        const bool falls = !ends_flow(Op(c[pos]));
        if (!out.careful[pos]) {
            if (falls && i + 1 < starts.size() && out.careful[starts[i + 1]]) out.fallen_into.push_back(starts[i + 1]);
            continue;
        }
        for_each_target(c, pos, [&](size_t k) {
            const int64_t t = branch_target(c, pos, k);
            if (t >= 1 && size_t(t) < n && !out.careful[size_t(t)]) out.back.push_back(uint32_t(t));
        });
        if (falls && i + 1 < starts.size() && !out.careful[starts[i + 1]]) out.back.push_back(starts[i + 1]);
    }
    std::ranges::sort(out.back);
    out.back.erase(std::ranges::unique(out.back).begin(), out.back.end());
    return out;
}

} // namespace

FuelCovers find_fuel_covers(const std::vector<uint32_t>& code, std::pair<uint32_t, uint32_t> zeroed,
                            const CalleeCharges* callees) {
    for (const auto& [way_tests, lower_epochs] : {std::pair{true, true}, {true, false}, {false, false}})
        if (auto covers = covers_of(code, zeroed, callees, way_tests, lower_epochs)) return *std::move(covers);
    return FuelCovers{};
}

FuelCovers find_fuel_covers(const CompiledFunc& f, const CalleeCharges* callees) {
    return find_fuel_covers(f.code, {f.num_params, f.num_params + f.num_zeroed}, callees);
}

std::optional<CalleeCharge> callee_charge(const CompiledFunc& f) {
    const std::vector<uint32_t>& code = f.code;
    const uint32_t* c = code.data();
    const size_t n = code.size();
    // Its first op charges, and tests.
    if (n < 3 || Op(c[0]) != Op::jit_enter || (Op(c[1]) != Op::fuel && Op(c[1]) != Op::fuel_epoch)) return std::nullopt;
    const FuelCovers covers = find_fuel_covers(f);
    if (!covers.counted.empty() || !covers.known.empty() || covers.tests.size() > 1 ||
        (covers.tests.size() == 1 && (covers.tests[0] != 1 || Op(c[covers.entries[0]]) != Op(c[3]) ||
                                      covers.entries[0] != 3)))
        return std::nullopt;
    CalleeCharge charge{c[2], Op(c[1]) == Op::fuel_epoch};
    if (!covers.tests.empty()) charge.most += covers.reserve[1];
    // Every other charge is one the first test made sure of; nothing spends
    // fuel besides, and no way goes back.
    for (size_t pos = 3, w = 0; pos < n; pos += w) {
        w = whole_width(c, pos);
        if (w == 0 || pos + w > n) return std::nullopt;
        const Kind kind = kind_at(c, pos, w);
        if (kind == Kind::Stop || kind == Kind::Epoch) return std::nullopt;
        if (kind == Kind::Charge) {
            if (covers.tests.empty() || !covers.covered[pos]) return std::nullopt;
            charge.epoch = charge.epoch || Op(c[pos]) == Op::fuel_epoch;
        }
        bool back = false;
        for_each_target(c, pos, [&](size_t k) { back = back || branch_target(c, pos, k) <= int64_t(pos); });
        if (back) return std::nullopt;
    }
    if (charge.most > kMaxCalleeCharge) return std::nullopt;
    return charge;
}

} // namespace wasm::jit
