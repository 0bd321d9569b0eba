#include "wasm/jit/fuel_covers.hpp"

#include "wasm/code.hpp"

#include <algorithm>
#include <string_view>

namespace wasm::jit {

namespace {

// What an op may be to the covers.
enum class Kind : uint8_t {
    Plain,  // charges nothing
    Charge, // a `fuel` op, or a branch charging its way on: tested or covered
    Epoch,  // a `fuel_epoch` op: always tested, as it looks at the epoch on a slice gone
    Stop,   // spends fuel no test saw (a call's callee, a loop run whole), or looks at the epoch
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

} // namespace

FuelCovers find_fuel_covers(const std::vector<uint32_t>& code) {
    const size_t n = code.size();
    const uint32_t* c = code.data();
    // Where each op starts, what it is, and whether any branch goes back.
    std::vector<uint32_t> starts;
    std::vector<uint8_t> kinds(n, uint8_t(Kind::Plain));
    // Per position, the ways back in as the last pass found them: at first all untested.
    std::vector<uint8_t> back(n + 1, 0);
    bool loops = false;
    for (size_t pos = 1, w = 0; pos < n; pos += w) {
        w = whole_width(c, pos);
        if (w == 0 || pos + w > n) return {};
        starts.push_back(uint32_t(pos));
        kinds[pos] = uint8_t(kind_at(c, pos, w));
        for_each_target(c, pos, [&](size_t k) {
            const int64_t t = branch_target(c, pos, k);
            if (t < 1 || t > int64_t(pos)) return;
            back[size_t(t)] = 2;
            loops = true;
        });
    }
    if (!loops) return {};
    // A position is guarded when every way in comes from a test or from a
    // guarded op that no stop ends. In order, with the ways back as the pass
    // before found them, so a loop with no test in it stays unguarded. Per
    // position, 1 when every way so far is guarded, 2 when one is not. First
    // with the epochs' tests alone, then with a test at each charge they
    // leave unguarded; a test stays one, so that what it guarded stays
    // guarded by it, and it makes sure of its way on alone.
    std::vector<uint8_t> guarded(n, 0), test(n, 0), ahead(n + 1), back_next(n + 1);
    const auto settle = [&](bool charges_test) {
        // A pass per loop a way back crosses: past a few, what stays unguarded only costs tests.
        for (int pass = 0, changed = 1; changed && pass < 8; ++pass) {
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
                    way = std::max(way, on);
                });
                if (!ends_flow(Op(c[pos]))) ahead[pos + w] = std::max<uint8_t>(ahead[pos + w], test[pos] ? 1 : on);
            }
            back.swap(back_next);
        }
    };
    settle(false);
    settle(true);
    // Backward, the most the covered charges from a guarded position add up
    // to on a way to the next test: the guarded ops without tests make no
    // loop, so this settles.
    std::vector<uint32_t> most(n, 0);
    const auto most_from = [&](int64_t t) {
        return t >= 1 && size_t(t) < n && guarded[size_t(t)] && !test[size_t(t)] ? most[size_t(t)] : 0;
    };
    bool settled = false;
    for (int pass = 0; pass < 16 && !settled; ++pass) {
        settled = true;
        for (size_t i = starts.size(); i-- > 0;) {
            const uint32_t pos = starts[i];
            const Kind kind = Kind(kinds[pos]);
            if (test[pos] || !guarded[pos] || kind == Kind::Stop || kind == Kind::Epoch) continue;
            const size_t w = whole_width(c, pos);
            uint32_t after = ends_flow(Op(c[pos])) ? 0 : most_from(int64_t(pos + w));
            for_each_target(c, pos, [&](size_t k) { after = std::max(after, most_from(branch_target(c, pos, k))); });
            if (kind == Kind::Charge) after += charge_of(c, pos, w);
            after = std::min(after, kMaxFuelReserve + 1);
            if (after != most[pos]) most[pos] = after, settled = false;
        }
    }
    if (!settled) return {};
    FuelCovers out;
    out.reserve.assign(n, 0);
    out.covered.assign(n, 0);
    for (uint32_t pos : starts) {
        const size_t w = whole_width(c, pos);
        if (guarded[pos] && !test[pos] && Kind(kinds[pos]) == Kind::Charge) out.covered[pos] = 1;
        if (!test[pos]) continue;
        const uint32_t reserve = most_from(int64_t(pos + w));
        if (reserve > kMaxFuelReserve) return {};
        if (reserve == 0) continue;
        out.reserve[pos] = reserve;
        out.tests.push_back(pos);
        out.entries.push_back(uint32_t(pos + w));
    }
    return out;
}

} // namespace wasm::jit
