#include "wasm/exec_loops.hpp"

#include "wasm/code.hpp"
#include "wasm/exec_ops.hpp"

#include <cstring>

namespace wasm::ops {

LoopExit run_dot2_loop(uint64_t* fp, const uint32_t* pc, const uint8_t* mem, uint64_t mem_size, int64_t fuel) {
    const uint32_t* head = pc + int32_t(pc[18]);
    const bool fueled = head + 2 == pc && (*head == uint32_t(Op::fuel) || *head == uint32_t(Op::fuel_epoch));
    const int64_t charge = fueled ? head[1] : 0;
    const uint32_t a = uint32_t(fp[pc[2]]);
    const uint64_t offset_x = pc[9], offset_y = pc[11], offset_y2 = pc[13], offset_z = pc[14];
    const uint32_t add_x = pc[10], add_y = pc[12], step_b = pc[15], step_i = pc[16], limit = pc[17];
    uint32_t i = uint32_t(fp[pc[3]]), b = uint32_t(fp[pc[4]]), t = 0;
    double sum = f64_of(fp[pc[5]]), x = 0, y = 0, z = 0;
    auto load = [&](uint64_t at, double& v) {
        if (at + 8 > mem_size) return false;
        std::memcpy(&v, mem + at, 8);
        return true;
    };
    for (;;) {
        t = a + i;
        if (!load(uint64_t(t + add_x) + offset_x, x) || !load(uint64_t(b + add_y) + offset_y, y))
            return {LoopExit::OutOfBounds, fuel};
        x = x * y;
        if (!load(uint64_t(t) + offset_y2, y) || !load(uint64_t(b) + offset_z, z)) return {LoopExit::OutOfBounds, fuel};
        sum = x + (y * z + sum);
        b += step_b;
        i += step_i;
        if (i == limit) break;
        if (head == pc) continue;
        if (!fueled) break;
        fuel -= charge;
        if (fuel >= 0) continue;
        fuel += charge;
        break;
    }
    fp[pc[1]] = t;
    fp[pc[3]] = i;
    fp[pc[4]] = b;
    fp[pc[5]] = bits64(sum);
    fp[pc[6]] = bits64(x);
    fp[pc[7]] = bits64(y);
    fp[pc[8]] = bits64(z);
    return {i == limit ? LoopExit::Done : LoopExit::Head, fuel};
}

} // namespace wasm::ops
