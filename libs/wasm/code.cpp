#include "wasm/code.hpp"

namespace wasm {

size_t op_width(const uint32_t* code, size_t pos, size_t size) {
    if (pos >= size || code[pos] >= uint32_t(Op::count_)) return 0;
    size_t w = 1;
    for (char c : kOpInfo[code[pos]].layout) {
        if (c == 'L') w += 2;
        else if (c == 'B') {
            if (pos + w >= size) return 0;
            uint64_t n = code[pos + w];
            if (n + 1 > size) return 0; // a count larger than the code itself
            w += 1 + size_t(n) + 1;
        } else {
            w += 1;
        }
    }
    return pos + w <= size ? w : 0;
}

} // namespace wasm
