// A jump to a short run of code that ends by leaving (a jump, a return, a
// dispatch) or by a conditional branch takes a copy of that run instead. The
// jump's own dispatch goes: always when the run ends by leaving, and when the
// branch is taken otherwise, as when a loop whose test heads its body is
// entered again from the body's end.

#include "wasm/compile_flow.hpp"

namespace wasm::detail {
namespace {

// Longer runs, and more copied words in one function, keep their jumps.
constexpr size_t kMaxRunInstructions = 4;
constexpr uint32_t kMaxRunWords = 40;
constexpr size_t kMaxJumpGrowth = 1 << 12;

} // namespace

bool thread_jumps(CompiledFunc& f, Scratch& scratch) {
    std::vector<uint32_t>& code = f.code;
    const size_t n = code.size();
    std::vector<JumpRun>& runs = scratch.jump_runs;
    runs.clear();
    std::vector<uint32_t>& target_words = scratch.target_words;
    target_words.clear();
    int64_t growth = 0;
    size_t copied = 0;
    for (size_t pos = 0; pos < n;) {
        const size_t w = whole_width(code.data(), pos); // the compiler's code is whole
        Op op = Op(code[pos]);
        for_each_target(code.data(), pos, [&](size_t k) { target_words.push_back(uint32_t(k)); });
        if (op == Op::br && code[pos + 1] < n && code[pos + 1] != pos) {
            uint32_t at = code[pos + 1], q = at;
            bool found = false, then_jump = false;
            for (size_t i = 0; i < kMaxRunInstructions && !found; ++i) {
                size_t qw = op_width(code.data(), q, n);
                if (qw == 0) break;
                Op run_op = Op(code[q]);
                q += uint32_t(qw);
                found = ends_flow(run_op) || op_branches(run_op);
                then_jump = found && !ends_flow(run_op);
            }
            uint32_t words = q - at + (then_jump ? 2 : 0);
            if (found && q - at <= kMaxRunWords && copied + words <= kMaxJumpGrowth) {
                copied += words;
                growth += int64_t(words) - 2;
                runs.push_back(JumpRun{uint32_t(pos), at, q, then_jump, growth});
            }
        }
        pos += w;
    }
    if (runs.empty()) return false;

    // Where old position `p` lands: past every jump before it, by what each added.
    auto moved = [&](uint32_t p) {
        auto after =
            std::upper_bound(runs.begin(), runs.end(), p, [](uint32_t x, const JumpRun& r) { return x <= r.jump; });
        return uint32_t(int64_t(p) + (after == runs.begin() ? 0 : std::prev(after)->growth));
    };
    // The copies take the old code's words, so targets move first.
    for (uint32_t k : target_words) code[k] = moved(code[k]);
    auto byte_of = [&](size_t p) -> std::optional<uint32_t> {
        auto at = std::lower_bound(f.offsets.begin(), f.offsets.end(), std::pair(uint32_t(p), 0u));
        if (at == f.offsets.end() || at->first != p) return std::nullopt;
        return at->second;
    };
    std::vector<uint32_t>& out = scratch.spare_code;
    out.clear();
    out.reserve(n + copied);
    std::vector<std::pair<uint32_t, uint32_t>>& offsets = scratch.spare_offsets;
    offsets.clear();
    offsets.reserve(f.offsets.size() + copied / 2);
    auto old_offset = f.offsets.begin();
    // Copies the old code from `from` up to `to`, with its byte offsets.
    auto keep = [&](uint32_t from, uint32_t to) {
        uint32_t shift = uint32_t(out.size()) - from;
        out.insert(out.end(), code.begin() + ptrdiff_t(from), code.begin() + ptrdiff_t(to));
        for (; old_offset != f.offsets.end() && old_offset->first < to; ++old_offset)
            if (old_offset->first >= from) offsets.emplace_back(old_offset->first + shift, old_offset->second);
    };
    uint32_t done = 0;
    for (const JumpRun& r : runs) {
        keep(done, r.jump);
        for (size_t q = r.begin; q < r.end;) {
            size_t qw = op_width(code.data(), q, n);
            if (auto byte = byte_of(q)) offsets.emplace_back(uint32_t(out.size()), *byte);
            out.insert(out.end(), code.begin() + ptrdiff_t(q), code.begin() + ptrdiff_t(q + qw));
            q += qw;
        }
        if (r.then_jump) out.insert(out.end(), {uint32_t(Op::br), moved(r.end)});
        done = r.jump + 2;
    }
    keep(done, uint32_t(n));
    code.swap(out);
    f.offsets.swap(offsets);
    return true;
}

} // namespace wasm::detail
