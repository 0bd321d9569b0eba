/*
 * Reads a module whole, compiles it, then walks its own functions and prints those whose code has
 * no native entry, with a total at the end. An unreadable file or a failed compile is reported on
 * stderr and gives 1; otherwise the result is 0, however many functions are listed.
 */
#include "interpreted_functions.hpp"

#include "wasm/engine.hpp"
#include "wasm/jit/jit.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace wasm_bench {

int print_interpreted_functions(const char* path, bool metered) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "wasm_bench: cannot read %s\n", path);
        return 1;
    }
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    wasm::Engine engine(wasm::Config{.consume_fuel = metered, .epoch_interruption = metered});
    auto module = wasm::Module::compile(engine, bytes);
    if (!module) {
        std::fprintf(stderr, "wasm_bench: %s: %s\n", path, module.error().text().c_str());
        return 1;
    }
    const wasm::ModuleData& data = *module->data();
    const wasm::ModuleInfo& info = module->info();
    size_t count = 0;
    for (uint32_t i = 0; i < data.funcs.size(); ++i) {
        if (wasm::jit::code_of(data, i)->native) continue;
        // data.funcs leaves out imports, while names are keyed by an index that counts them first:
        // with 3 imports, funcs[0] is function 3.
        const uint32_t index = i + info.imported_funcs;
        auto name = info.func_names.find(index);
        if (name != info.func_names.end()) std::printf("%s\n", name->second.c_str());
        else std::printf("function %u\n", index);
        ++count;
    }
    std::printf("%zu of %zu functions interpreted%s\n", count, data.funcs.size(), metered ? " (metered)" : "");
    return 0;
}

} // namespace wasm_bench
