// A metered loop that scans bytes carries what its scan needs in the op
// that closes it, so the interpreter need not read the head, the test and
// the step on each entry to the scan.

#include "wasm/compile_flow.hpp"
#include "wasm/compile_impl.hpp"

namespace wasm::detail {

void join_metered_scans(CompiledFunc& f, Scratch& scratch) {
    const std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    std::vector<bool> is_op(n + 1, false);
    bool any = false;
    for (size_t pos = 0; pos < n;) {
        size_t w = op_width(code.data(), pos, n);
        if (w == 0) return;
        is_op[pos] = true;
        Op op = Op(code[pos]);
        any = any || op == Op::load8_u_add_loop_and_z || op == Op::load8_u_add_loop_and_nz;
        pos += w;
    }
    if (!any) return;
    auto target = [&](size_t, size_t k) { return size_t(code[k]); };
    auto starts_op = [&](size_t p) { return bool(is_op[p]); };
    std::vector<uint32_t> top_level;
    bool drop_filler = false;
    reemit(f, top_level, scratch, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
        // The word left where the joined branch back was.
        if (std::exchange(drop_filler, false) && w == 1 && Op(words[0]) == Op::unreachable) return;
        const Op op = Op(words[0]);
        const bool z = op == Op::load8_u_add_loop_and_z;
        std::optional<MeteredScan> scan;
        if (z || op == Op::load8_u_add_loop_and_nz)
            scan = metered_scan(code.data(), n, size_t(words - code.data()), z, target, starts_op);
        if (!scan) {
            append_words(out, words, w);
            return;
        }
        const Op joined = z ? Op::load8_u_add_loop_and_z_scan : Op::load8_u_add_loop_and_nz_scan;
        out.insert(out.end(), {uint32_t(joined), words[1], words[2], words[3], words[4], words[5], scan->mask, scan->by,
                               scan->last, uint32_t(scan->to), scan->again, scan->leave, scan->step});
        drop_filler = true;
    });
}

} // namespace wasm::detail
