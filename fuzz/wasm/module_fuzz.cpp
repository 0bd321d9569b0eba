// Arbitrary bytes through decode, validate, compile, instantiate and a call of
// every exported function, with fuel and a memory limiter so that every input
// ends quickly, once with fuel alone and once with fuel and epochs (as
// kestrins run), whose code differs. Serialisation round-trips are exercised
// on the way.
//
// An input whose first byte is odd is taken as the payload of a serialised
// module instead, sealed with a valid checksum: the checksum's key is public,
// so the loader's own checks are all that stands between such bytes and the
// interpreter. Its second bit picks the engine that loads it.

#include "bounded_store.hpp"

#include "wasm/instance.hpp"

#include <cstddef>
#include <cstdint>

namespace {

void run_exports(const wasm::Engine& engine, const wasm::Module& module) {
    // Imports are satisfied by nothing; only import-free modules run.
    if (!module.imports().empty()) return;
    wasm::Store store(engine);
    fuzz_wasm::bound_store(store);
    auto inst = wasm::instantiate(store, module, {});
    if (!inst) return;
    for (const wasm::Export& e : module.exports()) {
        if (e.kind != wasm::ExternKind::Func) continue;
        auto f = inst->get_func(e.name);
        std::vector<wasm::Value> args;
        for (wasm::ValType t : f->type().params) args.push_back(wasm::Value{t, 0});
        (void)store.set_fuel(fuzz_wasm::kFuelPerCall);
        (void)f->call(store, args);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const wasm::Engine fueled(wasm::Config{.consume_fuel = true, .epoch_interruption = false});
    static const wasm::Engine metered(wasm::Config{.consume_fuel = true, .epoch_interruption = true});
    if (size > 0 && (data[0] & 1)) {
        const wasm::Engine& engine = data[0] & 2 ? metered : fueled;
        auto sealed = wasm::Module::envelope(engine, {data + 1, size - 1});
        auto loaded = wasm::Module::deserialize(engine, sealed);
        if (!loaded) {
            if (loaded.error().text().empty()) __builtin_trap(); // refusals are sentences
            return 0;
        }
        run_exports(engine, *loaded);
        return 0;
    }
    for (const wasm::Engine* engine : {&fueled, &metered}) {
        auto module = wasm::Module::compile(*engine, {data, size});
        if (!module) return 0;
        auto bytes = module->serialize();
        if (bytes) {
            auto back = wasm::Module::deserialize(*engine, *bytes);
            if (!back) __builtin_trap(); // a module we wrote must read back
        }
        run_exports(*engine, *module);
    }
    return 0;
}
