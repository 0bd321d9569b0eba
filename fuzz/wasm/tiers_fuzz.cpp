// Differential: a core module run under the interpreter and under the
// compiled tier must give the same results, the same traps with the same
// sentences and the same fuel left. Every export is called with zeros and
// then with words taken from the input's tail, under fuel alone and under
// fuel and epochs, each tier on its own store so the two never share state.

#include "wasm/instance.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TierOutcome {
    std::vector<uint64_t> results;
    std::string error;
    uint64_t fuel = 0;
    bool operator==(const TierOutcome&) const = default;
};

// Each export's outcomes in order, or nothing when the module doesn't instantiate.
std::vector<TierOutcome> run_all(const wasm::Engine& engine, const wasm::Module& module,
                                 const std::vector<std::vector<wasm::Value>>& arg_sets, std::string& instantiated) {
    std::vector<TierOutcome> out;
    wasm::Store store(engine);
    auto limits = std::make_unique<wasm::StoreLimits>();
    limits->memory_bytes = 16u << 20;
    limits->table_elements = 10'000;
    store.set_limiter(std::move(limits));
    (void)store.set_fuel(100'000);
    auto inst = wasm::instantiate(store, module, {});
    if (!inst) {
        instantiated = inst.error().text();
        return out;
    }
    for (const wasm::Export& e : module.exports()) {
        if (e.kind != wasm::ExternKind::Func) continue;
        auto f = inst->get_func(e.name);
        for (const auto& given : arg_sets) {
            std::vector<wasm::Value> args;
            for (size_t i = 0; i < f->type().params.size(); ++i) {
                wasm::ValType t = f->type().params[i];
                uint64_t bits = i < given.size() ? given[i].bits : 0;
                args.push_back(wasm::Value{t, t == wasm::ValType::I32 || t == wasm::ValType::F32 ? uint32_t(bits) : bits});
            }
            (void)store.set_fuel(100'000);
            TierOutcome o;
            auto r = f->call(store, args);
            if (r) {
                for (const wasm::Value& v : *r) {
                    // NaN bits are the host's choice; their kind must agree.
                    bool nan = (v.type == wasm::ValType::F32 && std::isnan(v.as_f32())) ||
                               (v.type == wasm::ValType::F64 && std::isnan(v.as_f64()));
                    // A reference is its own store's pointer: only null or not can agree.
                    o.results.push_back(nan ? UINT64_MAX : wasm::is_ref(v.type) ? uint64_t(v.bits != 0) : v.bits);
                    o.results.push_back(v.hi);
                }
            } else {
                o.error = r.error().text();
            }
            o.fuel = store.fuel().value_or(0);
            out.push_back(std::move(o));
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const wasm::Config kModes[] = {
        wasm::Config{.consume_fuel = true},
        wasm::Config{.consume_fuel = true, .epoch_interruption = true, .canonicalize_nans = true},
    };
    // Arguments: zeros, then words from the last 64 bytes.
    std::vector<std::vector<wasm::Value>> arg_sets(2);
    const size_t tail = size > 64 ? size - 64 : 0;
    for (size_t at = tail; at + 8 <= size; at += 8) {
        uint64_t w;
        std::memcpy(&w, data + at, 8);
        arg_sets[1].push_back(wasm::Value{wasm::ValType::I64, w});
    }
    for (const wasm::Config& mode : kModes) {
        wasm::Config compiled = mode;
        compiled.tier = wasm::Tier::Compiled;
        const wasm::Engine interpreter_engine(mode), compiled_engine(compiled);
        auto a = wasm::Module::compile(interpreter_engine, {data, size});
        auto b = wasm::Module::compile(compiled_engine, {data, size});
        if (a.has_value() != b.has_value()) __builtin_trap(); // both tiers validate alike
        if (!a) return 0;
        std::string ia, ib;
        auto want = run_all(interpreter_engine, *a, arg_sets, ia);
        auto got = run_all(compiled_engine, *b, arg_sets, ib);
        if (ia != ib) __builtin_trap();
        if (want != got) {
            for (size_t i = 0; i < want.size() && i < got.size(); ++i)
                if (!(want[i] == got[i]))
                    std::fprintf(stderr, "call %zu: interpreted \"%s\" fuel %llu, compiled \"%s\" fuel %llu\n", i,
                                 want[i].error.c_str(), (unsigned long long)want[i].fuel, got[i].error.c_str(),
                                 (unsigned long long)got[i].fuel);
            __builtin_trap();
        }
    }
    return 0;
}
