#include "wasm/code.hpp"

namespace wasm {

void make_targets_relative(CompiledFunc& f) {
    uint32_t* code = f.code.data();
    // The compiler's code is whole.
    for (size_t pos = 0; pos < f.code.size(); pos += whole_width(code, pos))
        for_each_target(code, pos, [&](size_t k) { code[k] = uint32_t(int32_t(code[k]) - int32_t(pos)); });
}

std::string disassemble(const CompiledFunc& f) {
    std::string out;
    for (size_t pos = 0; pos < f.code.size();) {
        size_t w = op_width(f.code.data(), pos, f.code.size());
        if (w == 0) return out + "<damaged>\n";
        out += std::to_string(pos) + ": " + std::string(kOpInfo[f.code[pos]].name);
        // Targets read as word indices, like the positions printed.
        std::vector<int64_t> words(f.code.begin() + std::ptrdiff_t(pos), f.code.begin() + std::ptrdiff_t(pos + w));
        for_each_target(f.code.data(), pos, [&](size_t k) { words[k - pos] = branch_target(f.code.data(), pos, k); });
        // GCC 12 at -O3 sees overlapping copies in the inlined string
        // concatenation (its bug 105329): the strings are distinct temporaries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        for (size_t k = 1; k < w; ++k) out += " " + std::to_string(words[k]);
#pragma GCC diagnostic pop
        out += "\n";
        pos += w;
    }
    return out;
}

} // namespace wasm
