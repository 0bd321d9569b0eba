#include "wasm/exec_loops.hpp"

#include "wasm/code.hpp"
#include "wasm/exec_ops.hpp"

#include <algorithm>
#include <cstring>

namespace wasm::ops {
namespace {

// One load of the loop: from a 32-bit address that steps by a constant each
// turn, plus the load's offset. `last` is the greatest address in bounds.
struct Stream {
    uint32_t at;
    const uint8_t* base;
    int64_t last;
    Stream(uint32_t at, uint64_t offset, const uint8_t* mem, uint64_t mem_size)
        : at(at), base(mem + offset), last(int64_t(mem_size) - 8 - int64_t(offset)) {}
    bool load(double& v) const {
        if (int64_t(at) > last) return false;
        std::memcpy(&v, base + at, 8);
        return true;
    }
};

// One turn's arithmetic on its four loaded values, in the instructions' order.
inline void add_turn(double xv, double yv, double y2v, double zv, double& sum, double& px, double& py, double& pz) {
    xv *= yv;
    sum = xv + (y2v * zv + sum);
    px = xv, py = y2v, pz = zv;
}

// Turns of the loop until the index reaches the limit, or until `turn`
// says to stop; false at an access out of bounds.
template <class Turn>
bool run_turns(Stream& x, Stream& y, Stream& y2, Stream& z, uint32_t step_i, uint32_t step_b, uint32_t t_end,
               double& sum, double& px, double& py, double& pz, Turn&& turn) {
    for (;;) {
        double xv, yv, y2v, zv;
        if (!x.load(xv) || !y.load(yv) || !y2.load(y2v) || !z.load(zv)) return false;
        add_turn(xv, yv, y2v, zv, sum, px, py, pz);
        x.at += step_i, y2.at += step_i;
        y.at += step_b, z.at += step_b;
        if (y2.at == t_end || !turn()) return true;
    }
}

// How many of the next `want` turns of a stream stay in bounds with no
// wrap of its 32-bit address.
uint64_t turns_in_bounds(const Stream& s, uint32_t step, uint64_t want) {
    const int64_t last = std::min<int64_t>(s.last, UINT32_MAX);
    if (int64_t(s.at) > last) return 0;
    if (step == 0) return want;
    return std::min<uint64_t>(want, uint64_t(last - int64_t(s.at)) / step + 1);
}

// `n` turns of the loop, none of which ends it early: those every stream
// keeps in bounds run with no checks (four pointers and a count fit in
// registers beside the rest), then the others turn by turn up to a fault.
bool run_counted(Stream& x, Stream& y, Stream& y2, Stream& z, uint32_t step_i, uint32_t step_b, uint64_t n,
                 double& sum, double& px, double& py, double& pz) {
    const uint64_t safe = std::min({turns_in_bounds(x, step_i, n), turns_in_bounds(y, step_b, n),
                                    turns_in_bounds(y2, step_i, n), turns_in_bounds(z, step_b, n)});
    if (safe != 0) {
        const uint8_t *xp = x.base + x.at, *yp = y.base + y.at, *y2p = y2.base + y2.at, *zp = z.base + z.at;
        // Locals, not the callers' references, so that they stay in registers.
        double s = sum, last_x = 0, last_y2 = 0, last_z = 0;
        for (uint64_t k = 0; k < safe; ++k) {
            double xv, yv, y2v, zv;
            std::memcpy(&xv, xp, 8);
            std::memcpy(&yv, yp, 8);
            std::memcpy(&y2v, y2p, 8);
            std::memcpy(&zv, zp, 8);
            add_turn(xv, yv, y2v, zv, s, last_x, last_y2, last_z);
            xp += step_i, y2p += step_i;
            yp += step_b, zp += step_b;
        }
        sum = s, px = last_x, py = last_y2, pz = last_z;
        x.at += uint32_t(safe) * step_i, y2.at += uint32_t(safe) * step_i;
        y.at += uint32_t(safe) * step_b, z.at += uint32_t(safe) * step_b;
    }
    if (safe == n) return true;
    return run_turns(x, y, y2, z, step_i, step_b, y2.at + uint32_t(n - safe) * step_i, sum, px, py, pz,
                     [] { return true; });
}

} // namespace

LoopExit run_dot2_loop(uint64_t* fp, const uint32_t* pc, const uint8_t* mem, uint64_t mem_size, int64_t fuel) {
    const uint32_t* head = pc + int32_t(pc[18]);
    const bool fueled = head + 2 == pc && (*head == uint32_t(Op::fuel) || *head == uint32_t(Op::fuel_epoch));
    const uint32_t a = uint32_t(fp[pc[2]]), i = uint32_t(fp[pc[3]]), b = uint32_t(fp[pc[4]]);
    const uint32_t step_b = pc[15], step_i = pc[16], limit = pc[17];
    // The index steps with `t`, which names it: i = t - a.
    Stream x(a + i + pc[10], pc[9], mem, mem_size), y(b + pc[12], pc[11], mem, mem_size);
    Stream y2(a + i, pc[13], mem, mem_size), z(b, pc[14], mem, mem_size);
    double sum = f64_of(fp[pc[5]]), px = 0, py = 0, pz = 0;
    bool in_bounds;
    const uint32_t start = y2.at, left = a + limit - start;
    if ((head == pc || fueled) && step_i != 0 && left != 0 && left % step_i == 0) {
        // The turns to the limit are counted, so the fuel covering them is
        // too: each turn after the first costs the head's charge, and a turn
        // that faults was begun, so was paid for.
        const uint64_t turns = left / step_i;
        const uint64_t charge = head == pc ? 0 : head[1];
        const uint64_t more = charge ? std::min<uint64_t>(turns - 1, fuel > 0 ? uint64_t(fuel) / charge : 0)
                                     : turns - 1;
        in_bounds = run_counted(x, y, y2, z, step_i, step_b, more + 1, sum, px, py, pz);
        const uint64_t done = (y2.at - start) / step_i;
        fuel -= int64_t((in_bounds ? done - 1 : done) * charge);
    } else if (head == pc) {
        in_bounds = run_turns(x, y, y2, z, step_i, step_b, a + limit, sum, px, py, pz, [] { return true; });
    } else if (fueled) {
        const int64_t charge = head[1];
        in_bounds = run_turns(x, y, y2, z, step_i, step_b, a + limit, sum, px, py, pz, [&] {
            fuel -= charge;
            if (fuel >= 0) return true;
            fuel += charge;
            return false;
        });
    } else {
        in_bounds = run_turns(x, y, y2, z, step_i, step_b, a + limit, sum, px, py, pz, [] { return false; });
    }
    if (!in_bounds) return {LoopExit::OutOfBounds, fuel};
    const uint32_t t = y2.at - step_i, i_next = y2.at - a;
    fp[pc[1]] = t;
    fp[pc[3]] = i_next;
    fp[pc[4]] = z.at;
    fp[pc[5]] = bits64(sum);
    fp[pc[6]] = bits64(px);
    fp[pc[7]] = bits64(py);
    fp[pc[8]] = bits64(pz);
    return {i_next == limit ? LoopExit::Done : LoopExit::Head, fuel};
}

} // namespace wasm::ops
