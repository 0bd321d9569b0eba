#include "wasm/jit/packed_loops.hpp"

#include "wasm/code.hpp"
#include "wasm/jit/runtime.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace wasm::jit {
namespace {

constexpr size_t kMaxOps = 96;
constexpr uint32_t kNone = UINT32_MAX;

// An i32 value of the body: the sum of slots as the turn found them, and a constant.
struct Sum {
    std::array<uint32_t, 3> slots{};
    uint8_t n = 0;
    uint32_t add = 0;
};

struct Node {
    enum class Kind : uint8_t { Load, Invariant, Constant, Arith } kind = Kind::Load;
    uint8_t sse = 0;        // Arith: the op after 66 0F; 0x51 (square root) has no right operand
    uint32_t a = kNone, b = kNone;
    uint32_t access = kNone; // Load
    uint32_t slot = 0;       // Invariant
    uint64_t bits = 0;       // Constant
};

// A value made or a store, in the body's order.
struct Event {
    bool store = false;
    uint32_t id = 0; // the node, or the store's access
};

struct Access {
    Sum at;
    uint32_t offset = 0;
    bool store = false;
    uint32_t value = kNone; // the stored node, or the loaded one
    // Filled in once the counter is known.
    uint8_t group = 0;
    int64_t add = 0, disp = 0; // the constant added as a signed i32, and that plus the offset
};

// What a slot holds partway through the body.
struct Value {
    enum class Kind : uint8_t { Entry, I32, F64 } kind = Kind::Entry;
    Sum sum;
    uint32_t node = kNone;
};

class Reader {
public:
    explicit Reader(std::span<const uint32_t> code) : code_(code) {}

    // Reads the body from `head` to its step; false when some op does not qualify.
    bool read(size_t head, std::span<const uint32_t> targeted) {
        size_t pos = head;
        for (size_t ops = 0; ops < kMaxOps; ++ops) {
            if (pos >= code_.size()) return false;
            if (pos != head && pos < targeted.size() && targeted[pos] != 0) return false;
            const size_t w = op_width(code_.data(), pos, code_.size());
            if (w == 0 || pos + w > code_.size()) return false;
            const uint32_t* o = &code_[pos];
            if (stepped_by(o, pos + w, head, targeted)) return true;
            switch (Op(o[0])) {
            case Op::step_imm_ne:
            case Op::step_imm_lt_u:
            case Op::step_imm_lt_s:
                if (int64_t(pos) + int32_t(o[5]) != int64_t(head)) return false;
                if (o[1] != o[2] || written(o[1])) return false;
                counter = o[1];
                step = o[3];
                limit = o[4];
                test = Op(o[0]) == Op::step_imm_ne   ? PackedLoop::Test::Ne
                       : Op(o[0]) == Op::step_imm_lt_u ? PackedLoop::Test::LtU
                                                       : PackedLoop::Test::LtS;
                return true;
            default:
                if (!take(o)) return false;
            }
            pos += w;
        }
        return false;
    }

    uint32_t counter = 0, step = 0, limit = 0;
    std::optional<uint32_t> limit_slot;
    PackedLoop::Test test = PackedLoop::Test::Ne;
    std::vector<Node> nodes;
    std::vector<Access> accesses; // in the body's order
    std::vector<uint32_t> entered; // slots read as the turn found them
    std::vector<Event> events;

private:
    // An `i32_add_imm` of the counter then its test against a limit, as a
    // loop to a limit in a slot compiles: the step, as a `step_imm_ne` is.
    bool stepped_by(const uint32_t* o, size_t next, size_t head, std::span<const uint32_t> targeted) {
        if (Op(o[0]) != Op::i32_add_imm || o[1] != o[2] || next + 4 > code_.size()) return false;
        if (next < targeted.size() && targeted[next] != 0) return false;
        const uint32_t* b = &code_[next];
        const Op op = Op(b[0]);
        if ((op != Op::br_i32_ne && op != Op::br_i32_ne_imm) || b[1] != o[1] ||
            int64_t(next) + int32_t(b[3]) != int64_t(head) || written(o[1]))
            return false;
        if (op == Op::br_i32_ne) {
            if (b[2] == o[1] || written(b[2])) return false;
            limit_slot = b[2];
        } else {
            limit = b[2];
        }
        counter = o[1];
        step = o[3];
        test = PackedLoop::Test::Ne;
        return true;
    }
    bool take(const uint32_t* o) {
        switch (Op(o[0])) {
        case Op::const32: return put(o[1], i32_value(Sum{{}, 0, o[2]}));
        case Op::const64: {
            const uint64_t bits = uint64_t(o[2]) | uint64_t(o[3]) << 32;
            return put(o[1], f64_value(node(Node{.kind = Node::Kind::Constant, .bits = bits})));
        }
        case Op::copy: {
            const Value v = get(o[2]);
            return put(o[1], v);
        }
        case Op::i32_add: {
            auto a = sum_of(o[2]), b = sum_of(o[3]);
            if (!a || !b || a->n + b->n > a->slots.size()) return false;
            Sum s = *a;
            for (uint8_t k = 0; k < b->n; ++k) s.slots[s.n++] = b->slots[k];
            s.add += b->add;
            return put(o[1], i32_value(s));
        }
        case Op::i32_add_imm: {
            auto a = sum_of(o[2]);
            if (!a) return false;
            a->add += o[3];
            return put(o[1], i32_value(*a));
        }
        case Op::load64: return load(o[1], o[2], o[3], 0);
        case Op::load64_add: return load(o[1], o[2], o[3], o[4]);
        case Op::store64: return store(o[1], o[2], o[3], 0);
        case Op::store64_add: return store(o[1], o[2], o[3], o[4]);
        case Op::f64_add: return arith(o[1], 0x58, o[2], o[3]);
        case Op::f64_sub: return arith(o[1], 0x5C, o[2], o[3]);
        case Op::f64_mul: return arith(o[1], 0x59, o[2], o[3]);
        case Op::f64_div: return arith(o[1], 0x5E, o[2], o[3]);
        case Op::f64_sqrt: {
            auto a = f64_of(o[2]);
            return a && put(o[1], f64_value(node(Node{.kind = Node::Kind::Arith, .sse = 0x51, .a = *a})));
        }
        // Rounded after each step, as the instructions they stand for.
        case Op::f64_mul_add: { // a * b + c
            auto a = f64_of(o[2]), b = f64_of(o[3]), c = f64_of(o[4]);
            if (!a || !b || !c) return false;
            return put(o[1], f64_value(binary(0x58, binary(0x59, *a, *b), *c)));
        }
        case Op::f64_add_mul: { // a + b * c
            auto a = f64_of(o[2]), b = f64_of(o[3]), c = f64_of(o[4]);
            if (!a || !b || !c) return false;
            return put(o[1], f64_value(binary(0x58, *a, binary(0x59, *b, *c))));
        }
        case Op::f64_mul_add_add: { // (a * b + c) + d
            auto a = f64_of(o[2]), b = f64_of(o[3]), c = f64_of(o[4]), d = f64_of(o[5]);
            if (!a || !b || !c || !d) return false;
            return put(o[1], f64_value(binary(0x58, binary(0x58, binary(0x59, *a, *b), *c), *d)));
        }
        case Op::f64_add_mul_add: { // a + (b * c + d)
            auto a = f64_of(o[2]), b = f64_of(o[3]), c = f64_of(o[4]), d = f64_of(o[5]);
            if (!a || !b || !c || !d) return false;
            return put(o[1], f64_value(binary(0x58, *a, binary(0x58, binary(0x59, *b, *c), *d))));
        }
        default: return false;
        }
    }

    static Value i32_value(Sum s) { return Value{Value::Kind::I32, s, kNone}; }
    static Value f64_value(uint32_t n) { return Value{Value::Kind::F64, {}, n}; }
    uint32_t node(Node n) {
        events.push_back(Event{false, uint32_t(nodes.size())});
        nodes.push_back(n);
        return uint32_t(nodes.size() - 1);
    }
    uint32_t binary(uint8_t sse, uint32_t a, uint32_t b) {
        return node(Node{.kind = Node::Kind::Arith, .sse = sse, .a = a, .b = b});
    }
    bool arith(uint32_t dst, uint8_t sse, uint32_t l, uint32_t r) {
        auto a = f64_of(l), b = f64_of(r);
        return a && b && put(dst, f64_value(binary(sse, *a, *b)));
    }
    bool load(uint32_t dst, uint32_t base, uint32_t offset, uint32_t add) {
        auto at = sum_of(base);
        if (!at) return false;
        at->add += add;
        const uint32_t n = node(Node{.kind = Node::Kind::Load, .access = uint32_t(accesses.size())});
        accesses.push_back(Access{.at = *at, .offset = offset, .store = false, .value = n});
        return put(dst, f64_value(n));
    }
    bool store(uint32_t base, uint32_t value, uint32_t offset, uint32_t add) {
        auto at = sum_of(base);
        auto v = f64_of(value);
        if (!at || !v) return false;
        at->add += add;
        events.push_back(Event{true, uint32_t(accesses.size())});
        accesses.push_back(Access{.at = *at, .offset = offset, .store = true, .value = *v});
        return true;
    }

    bool written(uint32_t s) const {
        return std::ranges::any_of(slots_, [&](const auto& e) { return e.first == s; });
    }
    Value get(uint32_t s) {
        for (const auto& [slot, v] : slots_)
            if (slot == s) return v;
        if (std::ranges::find(entered, s) == entered.end()) entered.push_back(s);
        return Value{Value::Kind::Entry, Sum{{s}, 1, 0}, kNone};
    }
    // A value written to a slot the turn read as it found it goes on to the next turn.
    bool put(uint32_t s, const Value& v) {
        if (std::ranges::find(entered, s) != entered.end()) return false;
        for (auto& [slot, held] : slots_)
            if (slot == s) return held = v, true;
        slots_.emplace_back(s, v);
        return true;
    }
    std::optional<Sum> sum_of(uint32_t s) {
        const Value v = get(s);
        if (v.kind == Value::Kind::F64) return std::nullopt;
        return v.sum;
    }
    std::optional<uint32_t> f64_of(uint32_t s) {
        const Value v = get(s);
        if (v.kind == Value::Kind::I32) return std::nullopt;
        if (v.kind == Value::Kind::F64) return v.node;
        const uint32_t e = v.sum.slots[0];
        for (uint32_t k = 0; k < nodes.size(); ++k)
            if (nodes[k].kind == Node::Kind::Invariant && nodes[k].slot == e) return k;
        return node(Node{.kind = Node::Kind::Invariant, .slot = e});
    }

    std::span<const uint32_t> code_;
    std::vector<std::pair<uint32_t, Value>> slots_;
};

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The plan of a read body: lanes, groups, checks and registers.
class Planner {
public:
    explicit Planner(Reader& r) : r_(r) {}

    std::optional<PackedLoop> plan(uint32_t head) {
        PackedLoop l;
        l.head = head;
        l.counter = r_.counter;
        l.test = r_.test;
        l.step = r_.step;
        l.limit = r_.limit;
        l.limit_slot = r_.limit_slot;
        // The counter and the limit are i32s.
        if (used_as_f64(r_.counter) || (r_.limit_slot && used_as_f64(*r_.limit_slot))) return std::nullopt;
        if (l.step != 8 && l.step != 16 && l.step != 32) return std::nullopt;
        copies_ = l.step / 8;
        l.turn_bytes = copies_ == 1 ? 16 : l.step;
        l.pairs = copies_ == 4 ? 2 : 1;
        if (!groups(l) || !lanes() || !apart() || !limits(l)) return std::nullopt;
        if (!allocate(l)) return std::nullopt;
        return l;
    }

private:
    bool used_as_f64(uint32_t s) const {
        return std::ranges::any_of(r_.nodes, [&](const Node& n) { return n.kind == Node::Kind::Invariant && n.slot == s; });
    }

    // Each access at the counter plus at most one other slot plus constants.
    bool groups(PackedLoop& l) {
        if (r_.accesses.empty()) return false;
        for (Access& a : r_.accesses) {
            std::optional<uint32_t> base;
            int counters = 0;
            for (uint8_t k = 0; k < a.at.n; ++k) {
                if (a.at.slots[k] == r_.counter) ++counters;
                else if (base) return false;
                else base = a.at.slots[k];
            }
            if (counters != 1) return false;
            auto g = std::ranges::find(l.groups, base, &PackedLoop::Group::base);
            if (g == l.groups.end()) {
                if (l.groups.size() == 2) return false;
                l.groups.push_back(PackedLoop::Group{.base = base,
                                                     .min_add = INT64_MAX,
                                                     .min_at = INT64_MAX,
                                                     .end = INT64_MIN});
                g = l.groups.end() - 1;
            }
            a.group = uint8_t(g - l.groups.begin());
            a.add = int32_t(a.at.add);
            a.disp = a.add + int64_t(a.offset);
            if (!fits32(a.disp + 8 * 4)) return false;
            g->min_add = std::min(g->min_add, a.add);
            g->min_at = std::min(g->min_at, a.disp);
            g->end = std::max(g->end, a.disp + 8);
            g->stored |= a.store;
        }
        return true;
    }

    // The nodes each store's value reads, in `copy`; false where a node
    // is of two copies.
    bool claim(uint32_t n, uint8_t copy) {
        const Node& node = r_.nodes[n];
        if (node.kind == Node::Kind::Invariant || node.kind == Node::Kind::Constant) return true;
        if (owner_[n] != kNoCopy) return owner_[n] == copy;
        owner_[n] = copy;
        if (node.kind == Node::Kind::Load) return true;
        return claim(node.a, copy) && (node.b == kNone || claim(node.b, copy));
    }
    // Whether node `n` of copy `j` is node `m` of copy 0, its accesses `shift` bytes on.
    bool same(uint32_t n, uint32_t m, int64_t shift) {
        const Node &x = r_.nodes[n], &y = r_.nodes[m];
        if (x.kind != y.kind) return false;
        switch (x.kind) {
        case Node::Kind::Invariant: return n == m;
        case Node::Kind::Constant: return x.bits == y.bits;
        case Node::Kind::Load: {
            const Access &a = r_.accesses[x.access], &b = r_.accesses[y.access];
            if (a.group != b.group || a.disp != b.disp + shift) return false;
            twin_[x.access] = y.access;
            return true;
        }
        case Node::Kind::Arith:
            return x.sse == y.sse && same(x.a, y.a, shift) && (x.b == kNone || same(x.b, y.b, shift));
        }
        return false;
    }

    // The copies of an unrolled body, each 8 bytes on, doing the same in the same order.
    bool lanes() {
        owner_.assign(r_.nodes.size(), kNoCopy);
        twin_.assign(r_.accesses.size(), kNone);
        copy_of_.assign(r_.accesses.size(), kNoCopy);
        std::vector<uint32_t> stores;
        for (uint32_t k = 0; k < r_.accesses.size(); ++k)
            if (r_.accesses[k].store) stores.push_back(k);
        if (stores.empty() || stores.size() % copies_ != 0) return false;
        const size_t per = stores.size() / copies_;
        for (size_t j = 0; j < copies_; ++j)
            for (size_t i = 0; i < per; ++i) {
                const uint32_t s = stores[j * per + i], s0 = stores[i];
                const Access &a = r_.accesses[s], &b = r_.accesses[s0];
                if (!claim(a.value, uint8_t(j))) return false;
                if (j > 0 && (a.group != b.group || a.disp != b.disp + int64_t(8 * j) || !same(a.value, b.value, 8 * j)))
                    return false;
                copy_of_[s] = uint8_t(j);
                twin_[s] = s0;
            }
        // Each load a store reads is of its store's copy; the rest are read by none.
        for (uint32_t k = 0; k < r_.accesses.size(); ++k)
            if (!r_.accesses[k].store) copy_of_[k] = owner_[r_.accesses[k].value];
        // Each copy's loads and stores in the order of copy 0's.
        for (size_t j = 1; j < copies_; ++j) {
            std::vector<uint32_t> mine, first;
            for (uint32_t k = 0; k < r_.accesses.size(); ++k) {
                if (copy_of_[k] == j) mine.push_back(twin_[k]);
                if (copy_of_[k] == 0) first.push_back(k);
            }
            if (mine != first) return false;
        }
        return true;
    }

    // No store of one lane meets an access of the other at the same base.
    bool apart() const {
        const auto meet = [](int64_t x, int64_t y) { return x - y < 8 && y - x < 8; };
        for (uint32_t i = 0; i < r_.accesses.size(); ++i) {
            const Access& x = r_.accesses[i];
            if (!x.store) continue;
            for (uint32_t k = 0; k < r_.accesses.size(); ++k) {
                const Access& y = r_.accesses[k];
                if (y.group != x.group || (!y.store && copy_of_[k] == kNoCopy)) continue;
                if (copies_ == 1) {
                    if (meet(x.disp, y.disp + 8) || meet(x.disp + 8, y.disp)) return false;
                } else if (copy_of_[i] != copy_of_[k] && meet(x.disp, y.disp)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The constants of the checks on the way in fit the instructions.
    bool limits(PackedLoop& l) const {
        for (const PackedLoop::Group& g : l.groups) {
            if (g.min_add < -int64_t(INT32_MAX) || !fits32(g.end - l.step) || !fits32(g.end - g.min_at - l.step))
                return false;
            if (!fits32(g.min_at) || !fits32(g.end)) return false;
        }
        if (l.test == PackedLoop::Test::LtU && l.limit < l.turn_bytes) return false;
        if (l.test == PackedLoop::Test::LtS && int64_t(int32_t(l.limit)) - l.turn_bytes < INT32_MIN) return false;
        return true;
    }

    // Registers for copy 0's ops: each invariant its own, each value one
    // until its last reader.
    bool allocate(PackedLoop& l) {
        constexpr Xmm kFree[] = {xmm7, xmm5, xmm4, xmm3, xmm2, xmm1, xmm0};
        const auto fixed = [&](uint32_t n) {
            const Node::Kind k = r_.nodes[n].kind;
            return k == Node::Kind::Invariant || k == Node::Kind::Constant;
        };
        // Copy 0's values and stores in the body's order.
        std::vector<Event> steps;
        for (const Event& e : r_.events)
            if (e.store ? copy_of_[e.id] == 0 : !fixed(e.id) && owner_[e.id] == 0) steps.push_back(e);
        std::vector<size_t> last(r_.nodes.size(), 0);
        for (size_t t = 0; t < steps.size(); ++t) {
            const Event e = steps[t];
            if (e.store) {
                last[r_.accesses[e.id].value] = t;
            } else if (r_.nodes[e.id].kind == Node::Kind::Arith) {
                last[r_.nodes[e.id].a] = t;
                if (r_.nodes[e.id].b != kNone) last[r_.nodes[e.id].b] = t;
            }
        }
        std::vector<Xmm> free(std::begin(kFree), std::end(kFree));
        std::vector<std::optional<Xmm>> reg(r_.nodes.size());
        const auto take = [&]() -> std::optional<Xmm> {
            if (free.empty()) return std::nullopt;
            const Xmm x = free.back();
            free.pop_back();
            return x;
        };
        // Invariants first, so none takes a register a value frees.
        const auto invariant = [&](uint32_t n) -> bool {
            if (!fixed(n) || reg[n]) return true;
            auto x = take();
            if (!x) return false;
            reg[n] = *x;
            const Node& node = r_.nodes[n];
            l.invariants.push_back(PackedLoop::Invariant{
                .reg = *x, .constant = node.kind == Node::Kind::Constant, .slot = node.slot, .bits = node.bits});
            return true;
        };
        for (const Event e : steps) {
            if (e.store) {
                if (!invariant(r_.accesses[e.id].value)) return false;
            } else if (const Node& node = r_.nodes[e.id]; node.kind == Node::Kind::Arith) {
                if (!invariant(node.a) || (node.b != kNone && !invariant(node.b))) return false;
            }
        }
        const auto dies = [&](uint32_t n, size_t t) { return !fixed(n) && last[n] == t; };
        for (size_t t = 0; t < steps.size(); ++t) {
            const Event e = steps[t];
            if (e.store) {
                const Access& a = r_.accesses[e.id];
                const Xmm v = *reg[a.value];
                l.body.push_back(PackedLoop::Instr{
                    .kind = PackedLoop::Kind::Store, .group = a.group, .src = v, .disp = int32_t(a.disp)});
                if (dies(a.value, t)) free.push_back(v);
                continue;
            }
            const Node& node = r_.nodes[e.id];
            std::optional<Xmm> d;
            if (node.kind == Node::Kind::Load) {
                const Access& a = r_.accesses[node.access];
                if (!(d = take())) return false;
                l.body.push_back(PackedLoop::Instr{
                    .kind = PackedLoop::Kind::Load, .group = a.group, .dst = *d, .disp = int32_t(a.disp)});
            } else {
                const Xmm a = *reg[node.a];
                if (dies(node.a, t)) d = a;
                else if (!(d = take())) return false;
                if (node.sse == 0x51) {
                    l.body.push_back(PackedLoop::Instr{.kind = PackedLoop::Kind::Arith, .sse = 0x51, .dst = *d, .src = a});
                } else {
                    const Xmm b = *reg[node.b];
                    if (*d != a) l.body.push_back(PackedLoop::Instr{.kind = PackedLoop::Kind::Copy, .dst = *d, .src = a});
                    l.body.push_back(PackedLoop::Instr{.kind = PackedLoop::Kind::Arith, .sse = node.sse, .dst = *d, .src = b});
                    if (node.b != node.a && dies(node.b, t)) free.push_back(b);
                }
            }
            reg[e.id] = *d;
        }
        return true;
    }

    static constexpr uint8_t kNoCopy = 0xFF;
    Reader& r_;
    uint32_t copies_ = 1;
    std::vector<uint8_t> owner_;   // per node: its copy
    std::vector<uint32_t> twin_;   // per access: copy 0's access it is
    std::vector<uint8_t> copy_of_; // per access: its copy, kNoCopy for a load nothing reads
};

} // namespace

std::optional<PackedLoop> find_packed_loop(std::span<const uint32_t> code, size_t head,
                                           std::span<const uint32_t> targeted) {
    Reader r(code);
    if (!r.read(head, targeted)) return std::nullopt;
    return Planner(r).plan(uint32_t(head));
}

void emit_packed_loop(Assembler& a, PackedSite& site, const PackedLoop& l) {
    const auto sse = [&](uint8_t op, Xmm d, Xmm s) { a.sse_rr(false, {0x66, 0x0F, op}, d, s); };
    // The invariants first: a constant goes through rax.
    for (const PackedLoop::Invariant& v : l.invariants) {
        if (v.constant) {
            a.mov_imm(rax, v.bits);
            a.movq_to_xmm(v.reg, rax);
        } else {
            site.load_f64(v.reg, v.slot);
        }
        sse(0x14, v.reg, v.reg); // unpcklpd: the value in both lanes
    }
    const bool two = l.groups.size() == 2;
    a.push(rsi);
    a.push(rdi);
    site.packed_pushed(16);
    // A slot pinned in rsi or rdi is read where the pushes left it.
    const auto read = [&](Reg r, uint32_t s) {
        if (const auto p = site.packed_pin(s); p == rsi || p == rdi) a.load(false, r, Mem{rsp, p == rsi ? 8 : 0});
        else site.load_i32(r, s);
    };
    const Reg st = site.state_in(rax);
    a.load(true, rdi, Mem{st, int32_t(offsetof(CtxHot, mem_size))});
    read(rcx, l.counter);
    if (l.groups[0].base) read(rdx, *l.groups[0].base);
    if (two && l.groups[1].base) read(rax, *l.groups[1].base);
    if (l.limit_slot) read(rsi, *l.limit_slot);
    Label out, ok, top;
    // rsi: the bytes the counter moves in the packed turns, a whole number of them.
    const int32_t mask = ~int32_t(l.turn_bytes - 1);
    switch (l.test) {
    case PackedLoop::Test::Ne:
        // Turns while the counter is more than a packed turn short of the limit.
        if (!l.limit_slot) a.mov_imm(rsi, l.limit);
        a.alu(false, kSub, rsi, rcx);
        a.alu_imm(false, kSub, rsi, 1);
        a.alu_imm(false, kAnd, rsi, mask);
        a.jcc(kE, out);
        break;
    case PackedLoop::Test::LtU:
    case PackedLoop::Test::LtS: {
        const uint32_t last = l.limit - l.turn_bytes;
        a.alu_imm(false, kCmp, rcx, int32_t(last));
        a.jcc(l.test == PackedLoop::Test::LtU ? kAE : kGE, out);
        a.mov_imm(rsi, last);
        a.alu(false, kSub, rsi, rcx);
        a.alu_imm(false, kAdd, rsi, int32_t(l.turn_bytes - 1));
        a.alu_imm(false, kAnd, rsi, mask);
        break;
    }
    }
    // Each base's address at the first turn, then one past its last access
    // at the last, inside the memory (rdi) with no address wrapping.
    const Reg ptr[] = {rdx, rax};
    for (size_t g = 0; g < l.groups.size(); ++g) {
        const PackedLoop::Group& group = l.groups[g];
        const Reg p = ptr[g];
        if (group.base) a.alu(false, kAdd, p, rcx);
        else a.mov(false, p, rcx);
        if (group.min_add < 0) {
            a.alu_imm(false, kCmp, p, int32_t(-group.min_add));
            a.jcc(kB, out);
        }
        a.lea(p, Mem{p, int32_t(group.end - l.step), rsi});
        a.alu(true, kCmp, p, rdi);
        a.jcc(kA, out);
    }
    // Two bases, one stored to: their ranges apart, else the loop as it is.
    if (two && (l.groups[0].stored || l.groups[1].stored)) {
        const PackedLoop::Group &g0 = l.groups[0], &g1 = l.groups[1];
        a.lea(rdi, Mem{rdx, int32_t(g1.end - g1.min_at - l.step), rsi});
        a.alu(true, kCmp, rdi, rax);
        a.jcc(kBE, ok);
        a.lea(rdi, Mem{rax, int32_t(g0.end - g0.min_at - l.step), rsi});
        a.alu(true, kCmp, rdi, rdx);
        a.jcc(kA, out);
        a.bind(ok);
    }
    for (size_t g = 0; g < l.groups.size(); ++g)
        a.lea(ptr[g], Mem{r12, -int32_t(l.groups[g].end - l.step), ptr[g]});
    // rsi runs from minus the bytes up to 0, each base at its end.
    a.mov(true, rdi, rsi);
    a.neg(true, rsi);
    // The turns start a 64-byte line, jumped to over the padding: where they
    // fell across one, `gemm_ikj`'s took 1.36-1.46x native's time, not 1.05.
    a.jmp(top);
    a.align(64);
    a.bind(top);
    for (uint32_t p = 0; p < l.pairs; ++p)
        for (const PackedLoop::Instr& i : l.body) {
            const Mem at{ptr[i.group], i.disp + int32_t(16 * p), rsi};
            switch (i.kind) {
            case PackedLoop::Kind::Load: a.sse_rm(false, {0x66, 0x0F, 0x10}, i.dst, at); break;
            case PackedLoop::Kind::Store: a.sse_rm(false, {0x66, 0x0F, 0x11}, i.src, at); break;
            case PackedLoop::Kind::Copy: a.movaps(i.dst, i.src); break;
            case PackedLoop::Kind::Arith: sse(i.sse, i.dst, i.src); break;
            }
        }
    a.alu_imm(true, kAdd, rsi, int32_t(l.turn_bytes));
    a.jcc(kNE, top);
    a.alu(false, kAdd, rcx, rdi);
    a.bind(out);
    a.pop(rdi);
    a.pop(rsi);
    site.packed_pushed(-16);
    site.store_i32(l.counter, rcx);
}

} // namespace wasm::jit
