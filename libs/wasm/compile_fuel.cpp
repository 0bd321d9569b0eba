// Once jumps are threaded, a block end that lost every branch to it still
// starts a fuel segment of its own, though only the code before it runs
// into it. Its `fuel` op adds its charge to the one that code paid and goes,
// so each straight run is charged once, up front, as any segment is. The
// same goes for a join that only runs with no other way on reach, and for
// what both ways of a branch charge at least (see the passes below).
// A jump back to a loop head from a run whose charges are known pays the
// head's charge there too and lands past it: a turn that comes that way
// charges once.
// Metered, a branch back to a loop head takes in the op before it when that
// op is the add of a constant, or a byte load that the head tests (a loop
// that scans bytes), and then the head's test too; the head stays for the
// slow path of its charge.

#include "wasm/compile_impl.hpp"

#include <algorithm>
#include <span>

namespace wasm::detail {

namespace {

constexpr size_t kNoCharge = SIZE_MAX;

// A way into a branch target: from the op at `from`, and the word charging
// a segment whose only way on it is, or kNoCharge.
struct FuelWay {
    uint32_t to;
    size_t word, from;
};

// A conditional branch whose fall-through it charges (`on`), ending the
// segment that `word` charges.
struct FuelFork {
    size_t at, word, to, on;
};

// Words whose `fuel` op went, each with the words now charging for it.
class FoldedCharges {
public:
    void add(size_t word, std::span<const size_t> into) {
        went_.emplace_back(word, std::pair(into_.size(), into_.size() + into.size()));
        into_.insert(into_.end(), into.begin(), into.end());
    }
    // Appends the words charging what `word` did.
    void words_of(size_t word, std::vector<size_t>& out) const {
        auto it = std::lower_bound(went_.begin(), went_.end(), word, [](const auto& g, size_t w) { return g.first < w; });
        if (it != went_.end() && it->first == word)
            out.insert(out.end(), into_.begin() + it->second.first, into_.begin() + it->second.second);
        else
            out.push_back(word);
    }

private:
    std::vector<std::pair<size_t, std::pair<size_t, size_t>>> went_; // in order of word
    std::vector<size_t> into_;
};

bool charges_fit(const std::vector<uint32_t>& code, const std::vector<size_t>& words, uint32_t add) {
    return std::ranges::all_of(words, [&](size_t w) { return uint64_t(code[w]) + add <= UINT32_MAX; });
}

// A `fuel` op that every way into comes from a segment whose only way on
// it is (falling in, or its `br`) goes: each of those segments charges it
// too, so every run charges what it did once it gets here, and runs out of
// fuel at most one segment sooner. Its ways in come before it, so folding
// in order of position lets a chain fold again. Loop heads stay, since a
// way back comes after. Where some other way reaches it, a `br` whose run
// has no other way on pays it and lands past it. `ways` is in order of
// target.
void fold_fuel_joins(std::vector<uint32_t>& code, const std::vector<FuelWay>& ways, FoldedCharges& folded,
                     std::vector<uint32_t>& gone) {
    std::vector<size_t> words, way;
    for (size_t i = 0, end = 0; i < ways.size(); i = end) {
        const uint32_t at = ways[i].to;
        const bool metered = at > 0 && at < code.size() && code[at] == uint32_t(Op::fuel);
        bool all = metered;
        words.clear();
        for (end = i; end < ways.size() && ways[end].to == at; ++end) {
            all = all && ways[end].word != kNoCharge;
            if (all) folded.words_of(ways[end].word, words);
        }
        const uint32_t add = metered ? code[at + 1] : 0;
        if (all && charges_fit(code, words, add)) {
            for (size_t w : words) code[w] += add;
            folded.add(at + 1, words);
            gone.push_back(at);
            continue;
        }
        if (!metered) continue;
        // Other ways keep the op: a `br` whose run pays it lands past it.
        words.assign(1, at + 1);
        for (size_t k = i; k < end; ++k) {
            const Op op = Op(code[ways[k].from]);
            if (ways[k].word == kNoCharge || (op != Op::br && op != Op::copy_br)) continue;
            way.clear();
            folded.words_of(ways[k].word, way);
            if (!charges_fit(code, way, add)) continue;
            for (size_t w : way) code[w] += add;
            code[ways[k].from + target_operand(op)] = at + 2;
            words.insert(words.end(), way.begin(), way.end());
        }
        if (words.size() > 1) folded.add(at + 1, words);
    }
}

// A fork whose target only it reaches charges, up front, what both its
// ways charge at least, and each way the rest: every run pays what it did,
// and the way that charged less charges nothing. Last fork first, so that
// what a fork takes from the ways after it moves on up to the one before.
void hoist_fork_charges(std::vector<uint32_t>& code, const std::vector<FuelWay>& ways,
                        const std::vector<FuelFork>& forks, const FoldedCharges& folded,
                        std::vector<uint32_t>& gone) {
    std::vector<size_t> words;
    for (size_t k = forks.size(); k-- > 0;) {
        const FuelFork& f = forks[k];
        if (f.to <= f.at || f.to >= code.size() || code[f.to] != uint32_t(Op::fuel)) continue;
        auto in = std::equal_range(ways.begin(), ways.end(), FuelWay{uint32_t(f.to), 0, 0},
                                   [](const FuelWay& a, const FuelWay& b) { return a.to < b.to; });
        if (in.second - in.first != 1 || in.first->from != f.at) continue;
        const uint32_t least = std::min(code[f.to + 1], code[f.on]);
        words.clear();
        folded.words_of(f.word, words);
        if (least == 0 || !charges_fit(code, words, least)) continue;
        for (size_t w : words) code[w] += least;
        code[f.on] -= least;
        if ((code[f.to + 1] -= least) == 0) gone.push_back(uint32_t(f.to));
    }
}

// A jump back whose run only that jump leaves, and the word charging that run.
struct PaidBack {
    size_t at, word;
};

// A conditional branch's word charging what follows it (`on`), and the
// word charging the run that the branch ends.
struct FuelFall {
    size_t on, word;
};

// A run that jumps back to a loop head pays the head's charge too, and the
// jump lands past the head's op, when every word charging for the run is a
// metering op's or a branch's for what follows it: every way to those words
// runs straight on to the jump, so each pays what it did, and a run stops at
// most one segment sooner. Metering ops among them look at the epoch where
// the head did, and so does the metering op that starts the run a branch
// ends, when the branch charges. Runs charged by a head that such a jump
// reaches stay as they are, since what it charges would still grow. Last,
// once the folds above have made every charge what it stays. `falls`
// holds every charging branch, and it and `gone` are in order.
void pay_loop_heads(std::vector<uint32_t>& code, std::span<const PaidBack> backs, const FoldedCharges& folded,
                    std::span<const FuelFall> falls, std::span<const uint32_t> gone) {
    auto head_of = [&](const PaidBack& b) { return code[b.at + target_operand(Op(code[b.at]))]; };
    std::vector<uint32_t> heads;
    for (const PaidBack& b : backs) heads.push_back(head_of(b));
    std::ranges::sort(heads);
    auto fall_of = [&](size_t w) -> const FuelFall* {
        auto it = std::ranges::lower_bound(falls, w, {}, &FuelFall::on);
        return it != falls.end() && it->on == w ? &*it : nullptr;
    };
    // A charging word that is no branch's is its metering op's.
    auto meters_at = [&](size_t w) {
        return w != kNoCharge && w > 0 && !fall_of(w) && !std::ranges::binary_search(gone, uint32_t(w - 1));
    };
    // The metering op whose run leads straight to word `w`'s, or kNoCharge.
    auto start_of = [&](size_t w) {
        for (const FuelFall* f = fall_of(w); f; f = fall_of(w)) w = f->word;
        return meters_at(w) ? w - 1 : kNoCharge;
    };
    // Whether every way into the run of word `w` (a payer) goes through the
    // metering op `at`: no jump lands past it, as those here and the folds'
    // `br`s do.
    std::vector<size_t> landing;
    auto entered_at = [&](size_t at) {
        landing.clear();
        folded.words_of(at + 1, landing);
        return at != kNoCharge && landing.size() == 1 && !std::ranges::binary_search(heads, uint32_t(at));
    };
    std::vector<size_t> words, epochs;
    for (const PaidBack& b : backs) {
        const uint32_t head = head_of(b);
        const Op meter = Op(code[head]);
        if ((meter != Op::fuel && meter != Op::fuel_epoch) || std::ranges::binary_search(gone, head)) continue;
        words.clear();
        folded.words_of(b.word, words);
        std::ranges::sort(words);
        words.erase(std::unique(words.begin(), words.end()), words.end());
        epochs.clear();
        bool paid = !std::ranges::binary_search(words, size_t(head) + 1) && charges_fit(code, words, code[head + 1]);
        for (size_t i = 0; paid && i < words.size(); ++i) {
            const size_t w = words[i];
            const bool meters_here = meters_at(w);
            const size_t start = meters_here ? w - 1 : fall_of(w) ? start_of(w) : kNoCharge;
            // A metering op among the payers has its ways that land past it among them too.
            paid = meters_here ? !std::ranges::binary_search(heads, uint32_t(start)) : entered_at(start);
            epochs.push_back(start);
        }
        if (!paid) continue;
        for (size_t w : words) code[w] += code[head + 1];
        if (meter == Op::fuel_epoch)
            for (size_t at : epochs) code[at] = uint32_t(Op::fuel_epoch);
        const Op op = Op(code[b.at]);
        if (op == Op::br_loop) code[b.at] = uint32_t(Op::br);
        if (op == Op::copy_br_loop) code[b.at] = uint32_t(Op::copy_br);
        code[b.at + target_operand(op)] = head + 2;
    }
}

} // namespace

void merge_fuel(CompiledFunc& f) {
    std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    auto targets = branch_targets(code);
    if (!targets) return;
    const std::vector<bool>& target = *targets;
    // The word that charges the segment running at `pos`, while it is known.
    size_t charge = kNoCharge;
    std::vector<uint32_t> gone;
    std::vector<PaidBack> backs;
    std::vector<FuelFall> ons;
    ons.reserve(n / 8); // about one charging branch in so many words
    // Ways into, and forks to, targets that start with a `fuel` op: only
    // those can move.
    std::vector<FuelWay> ways;
    std::vector<FuelFork> forks;
    auto metered = [&](size_t at) { return at < n && code[at] == uint32_t(Op::fuel); };
    // Whether some way reaches the op at `pos`, and whether the op before
    // falls through.
    bool live = true, falls = false;
    for (size_t pos = 0, last = 0; pos < n;) {
        const size_t w = op_width(code.data(), pos, n);
        const Op op = Op(code[pos]);
        const bool ends = ends_flow(op);
        if (target[pos]) {
            if (falls && live && op == Op::fuel) ways.push_back({uint32_t(pos), charge, last});
            charge = kNoCharge;
            live = true;
        }
        if (op == Op::fuel && charge != kNoCharge && uint64_t(code[charge]) + code[pos + 1] <= UINT32_MAX) {
            code[charge] += code[pos + 1];
            gone.push_back(uint32_t(pos));
        } else if (op == Op::fuel || op == Op::fuel_epoch) {
            charge = pos + 1;
        } else if (op == Op::br || op == Op::copy_br || op == Op::br_loop || op == Op::copy_br_loop) {
            const size_t to = code[pos + target_operand(op)];
            if (live && metered(to)) ways.push_back({uint32_t(to), to > pos ? charge : kNoCharge, pos});
            // (A byte load right before it joins the head's test instead: see join_back_edges.)
            if (live && to <= pos && charge != kNoCharge && Op(code[last]) != Op::load8_u_add)
                backs.push_back({pos, charge});
            charge = kNoCharge;
        } else if (op_branches(op) || charges_next(op)) {
            if (live)
                for_each_target(code.data(), pos, [&](size_t k) {
                    if (metered(code[k])) ways.push_back({code[k], kNoCharge, pos});
                });
            const OpShape& shape = kOpShapes[size_t(op)];
            if (live && charges_next(op) && charge != kNoCharge && shape.ntargets == 1 && !shape.table &&
                metered(code[pos + shape.targets[0]]))
                forks.push_back({pos, charge, code[pos + shape.targets[0]], pos + w - 1});
            if (charges_next(op)) ons.push_back({pos + w - 1, live ? charge : kNoCharge});
            charge = charges_next(op) ? pos + w - 1 : kNoCharge;
        } else if (ends) {
            charge = kNoCharge;
        }
        falls = !ends;
        live = live && falls;
        last = pos;
        pos += w;
    }
    FoldedCharges folded;
    if (!ways.empty()) {
        std::sort(ways.begin(), ways.end(), [](const FuelWay& a, const FuelWay& b) { return a.to < b.to; });
        fold_fuel_joins(code, ways, folded, gone);
        hoist_fork_charges(code, ways, forks, folded, gone);
    }
    std::sort(gone.begin(), gone.end());
    if (!backs.empty()) pay_loop_heads(code, backs, folded, ons, gone);
    if (gone.empty()) return;

    // Where old position `p` lands once the ops before it are gone.
    auto moved = [&](uint32_t p) {
        return p - 2 * uint32_t(std::lower_bound(gone.begin(), gone.end(), p) - gone.begin());
    };
    for (size_t pos = 0; pos < n; pos += op_width(code.data(), pos, n))
        for_each_target(code.data(), pos, [&](size_t k) { code[k] = moved(code[k]); });
    std::vector<uint32_t> out;
    out.reserve(n - 2 * gone.size());
    uint32_t from = 0;
    for (uint32_t p : gone) {
        out.insert(out.end(), code.begin() + from, code.begin() + p);
        from = p + 2;
    }
    out.insert(out.end(), code.begin() + from, code.end());
    std::erase_if(f.offsets, [&](const auto& o) { return std::binary_search(gone.begin(), gone.end(), o.first); });
    for (auto& o : f.offsets) o.first = moved(o.first);
    code = std::move(out);
}

void join_back_edges(CompiledFunc& f) {
    std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    auto targets = branch_targets(code);
    if (!targets) return;
    const std::vector<bool>& target = *targets;
    std::vector<uint32_t> gone; // where a branch back was, now a dead word
    for (size_t pos = 0; pos < n;) {
        size_t w = op_width(code.data(), pos, n);
        size_t next = pos + w;
        if (next + 2 > n || code[next] != uint32_t(Op::br_loop) || target[next]) {
            pos = next;
            continue;
        }
        if (Op(code[pos]) == Op::i32_add_imm) {
            // The add's words stay; the branch's become its target and a
            // word that never runs.
            code[pos] = uint32_t(Op::i32_add_imm_br_loop);
            code[next] = code[next + 1];
            code[next + 1] = uint32_t(Op::unreachable);
            gone.push_back(uint32_t(next));
            pos = next + 2;
            continue;
        }
        if (Op(code[pos]) == Op::load8_u_add) {
            size_t head = code[next + 1];
            Op test = head + 7 <= n && code[head] == uint32_t(Op::fuel_epoch) ? Op(code[head + 2]) : Op::count_;
            Op joined = test == Op::br_i32_and_z_fuel    ? Op::load8_u_add_loop_and_z
                        : test == Op::br_i32_and_nz_fuel ? Op::load8_u_add_loop_and_nz
                                                         : Op::count_;
            if (joined != Op::count_ && code[head + 3] == code[pos + 1]) {
                code[pos] = uint32_t(joined);
                code[next] = uint32_t(head);
                code[next + 1] = uint32_t(Op::unreachable);
                gone.push_back(uint32_t(next));
                next += 2;
            }
        }
        pos = next;
    }
    std::erase_if(f.offsets, [&](const auto& o) { return std::binary_search(gone.begin(), gone.end(), o.first); });
}

} // namespace wasm::detail
