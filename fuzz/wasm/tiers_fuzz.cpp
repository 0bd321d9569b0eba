// Differential: a core module run under the interpreter and under the
// compiled tier must give the same results, the same traps with the same
// sentences and the same fuel left. Every export is called with zeros and
// ample fuel, then with words taken from the input's tail (two for a v128)
// and a budget taken from the input's size, under fuel alone and under fuel
// and epochs with NaNs canonicalised (there with some functions left to the
// interpreter), each tier on its own store so the two never share state.
// Each tier also runs under fuel and epochs as they are: every call must
// end as with fuel alone, with the same memories and globals too.

#include "bounded_store.hpp"

#include "wasm/error.hpp"
#include "wasm/hash.hpp"
#include "wasm/instance.hpp"
#include "wasm/runtime.hpp"
#include "wasm/tests/nan_blind.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

struct TierOutcome {
    std::vector<uint64_t> results;
    std::vector<std::pair<uint64_t, uint64_t>> v128s;
    std::string error;
    uint64_t fuel = 0;
    uint64_t state = 0; // a hash of the instance's memories and globals after the call
    bool out_of_fuel = false;
};

uint64_t state_of(const wasm::InstanceData& inst) {
    uint64_t h = 0;
    for (const wasm::MemoryInst* m : inst.memories)
        h = wasm::siphash13(std::as_bytes(std::span(m->data(), size_t(m->size()))), h, 1);
    for (const wasm::GlobalInst* g : inst.globals) {
        // A reference is its own store's pointer: only null or not can agree.
        const bool ref = wasm::is_ref(g->type.type);
        const uint64_t words[] = {ref ? uint64_t(g->value != 0) : g->value, ref ? 0 : g->value_hi};
        h = wasm::siphash13(std::as_bytes(std::span(words)), h, 2);
    }
    return h;
}

// The same but for NaN payloads, which are the host's choice: scalar NaN
// results were made alike already, v128 lanes are alike when all NaNs.
bool alike(const TierOutcome& a, const TierOutcome& b) {
    if (a.results != b.results || a.error != b.error || a.fuel != b.fuel || a.v128s.size() != b.v128s.size())
        return false;
    for (size_t i = 0; i < a.v128s.size(); ++i) {
        const auto [a_lo, a_hi] = a.v128s[i];
        const auto [b_lo, b_hi] = b.v128s[i];
        if (!wasm::test::v128_same_but_nan_payloads(a_lo, a_hi, b_lo, b_hi)) return false;
    }
    return true;
}

// Each export's outcomes in order, or nothing when the module doesn't instantiate.
struct ArgSet {
    std::vector<wasm::Value> words;
    uint64_t fuel = fuzz_wasm::kFuelPerCall;
};

std::vector<TierOutcome> run_all(const wasm::Engine& engine, const wasm::Module& module,
                                 const std::vector<ArgSet>& arg_sets, std::string& instantiated,
                                 size_t calls = SIZE_MAX) {
    std::vector<TierOutcome> out;
    wasm::Store store(engine);
    fuzz_wasm::bound_store(store);
    auto inst = wasm::instantiate(store, module, {});
    if (!inst) {
        instantiated = inst.error().text();
        return out;
    }
    for (const wasm::Export& e : module.exports()) {
        if (e.kind != wasm::ExternKind::Func) continue;
        auto f = inst->get_func(e.name);
        for (const auto& given : arg_sets) {
            if (out.size() == calls) return out;
            std::vector<wasm::Value> args;
            size_t next = 0;
            auto word = [&] { return next < given.words.size() ? given.words[next++].bits : 0; };
            for (wasm::ValType t : f->type().params) {
                const uint64_t bits = word();
                wasm::Value v{t, t == wasm::ValType::I32 || t == wasm::ValType::F32 ? uint32_t(bits) : bits};
                if (t == wasm::ValType::V128) v.hi = word();
                args.push_back(v);
            }
            (void)store.set_fuel(given.fuel);
            TierOutcome o;
            auto r = f->call(store, args);
            if (r) {
                for (const wasm::Value& v : *r) {
                    // NaN bits are the host's choice; their kind must agree.
                    bool nan = (v.type == wasm::ValType::F32 && std::isnan(v.as_f32())) ||
                               (v.type == wasm::ValType::F64 && std::isnan(v.as_f64()));
                    // A reference is its own store's pointer: only null or not can agree.
                    if (v.type == wasm::ValType::V128) o.v128s.emplace_back(v.bits, v.hi);
                    else o.results.push_back(nan ? UINT64_MAX : wasm::is_ref(v.type) ? uint64_t(v.bits != 0) : v.bits);
                }
            } else {
                o.error = r.error().text();
                o.out_of_fuel = r.error().trap_kind() == wasm::TrapKind::OutOfFuel;
            }
            o.fuel = store.fuel().value_or(0);
            o.state = state_of(*inst->raw());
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
    // Arguments: zeros, then words from the last 64 bytes on a budget that
    // the input's size picks, which often ends a call part way.
    std::vector<ArgSet> arg_sets(2);
    arg_sets[1].fuel = 1 + uint64_t(size) * 2654435761u % fuzz_wasm::kFuelPerCall;
    const size_t tail = size > 64 ? size - 64 : 0;
    for (size_t at = tail; at + 8 <= size; at += 8) {
        uint64_t w;
        std::memcpy(&w, data + at, 8);
        arg_sets[1].words.push_back(wasm::Value{wasm::ValType::I64, w});
    }
    // Fuel and epochs without a deadline end every call as fuel alone does.
    for (const wasm::Tier tier : {wasm::Tier::Interpreter, wasm::Tier::Compiled}) {
        const wasm::Engine alone(wasm::Config{.tier = tier, .consume_fuel = true}),
            sliced(wasm::Config{.tier = tier, .consume_fuel = true, .epoch_interruption = true});
        auto a = wasm::Module::compile(alone, {data, size});
        auto b = wasm::Module::compile(sliced, {data, size});
        if (a.has_value() != b.has_value()) __builtin_trap();
        if (!a) return 0;
        std::string ia, ib;
        const auto want = run_all(alone, *a, arg_sets, ia);
        const auto got = run_all(sliced, *b, arg_sets, ib);
        if (ia != ib) __builtin_trap();
        const bool same = want.size() == got.size() &&
                          std::equal(want.begin(), want.end(), got.begin(), [](const auto& x, const auto& y) {
                              return alike(x, y) && x.state == y.state;
                          });
        if (!same) {
            for (size_t i = 0; i < want.size() && i < got.size(); ++i)
                if (!alike(want[i], got[i]) || want[i].state != got[i].state)
                    std::fprintf(stderr, "call %zu, %s: fuel alone \"%s\" fuel %llu, with epochs \"%s\" fuel %llu%s\n", i,
                                 tier == wasm::Tier::Compiled ? "compiled" : "interpreted", want[i].error.c_str(),
                                 (unsigned long long)want[i].fuel, got[i].error.c_str(), (unsigned long long)got[i].fuel,
                                 want[i].state != got[i].state ? ", memories or globals differ" : "");
            __builtin_trap();
        }
    }
    // Code neither metered nor sliced, where the compiled tier packs f64
    // loops, runs the calls that end on ample fuel metered (the rest may
    // never end) and must end each as metered, with the same memories and
    // globals. Metered compiled code, which runs one lane at a time, is the
    // yardstick: the interpreter's NaN payloads are its C++ compiler's.
    {
        std::vector<ArgSet> ample = arg_sets;
        for (ArgSet& given : ample) given.fuel = fuzz_wasm::kFuelPerCall;
        const wasm::Engine metered(wasm::Config{.tier = wasm::Tier::Compiled, .consume_fuel = true}),
            plain(wasm::Config{.tier = wasm::Tier::Compiled});
        auto a = wasm::Module::compile(metered, {data, size});
        auto b = wasm::Module::compile(plain, {data, size});
        if (a.has_value() != b.has_value()) __builtin_trap();
        if (!a) return 0;
        std::string ia, ib;
        auto want = run_all(metered, *a, ample, ia);
        size_t ended = 0;
        while (ended < want.size() && !want[ended].out_of_fuel) ++ended;
        want.resize(ended);
        auto got = run_all(plain, *b, ample, ib, ended);
        if (ia != ib) __builtin_trap();
        for (TierOutcome& o : want) o.fuel = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (i >= got.size() || !alike(want[i], got[i]) || want[i].state != got[i].state) {
                std::fprintf(stderr, "call %zu: compiled metered \"%s\", compiled plain \"%s\"%s\n", i,
                             want[i].error.c_str(), i < got.size() ? got[i].error.c_str() : "(not run)",
                             i < got.size() && want[i].state != got[i].state ? ", memories or globals differ" : "");
                __builtin_trap();
            }
    }
    for (const wasm::Config& mode : kModes) {
        wasm::Config compiled = mode;
        compiled.tier = wasm::Tier::Compiled;
        // Under epochs a third of the functions stay interpreted, so calls cross the tiers.
        if (mode.epoch_interruption)
            for (uint32_t f = uint32_t(size % 3); f < 256; f += 3) compiled.interpreted_functions.push_back(f);
        const wasm::Engine interpreter_engine(mode), compiled_engine(compiled);
        auto a = wasm::Module::compile(interpreter_engine, {data, size});
        auto b = wasm::Module::compile(compiled_engine, {data, size});
        if (a.has_value() != b.has_value()) __builtin_trap(); // both tiers validate alike
        if (!a) return 0;
        std::string ia, ib;
        auto want = run_all(interpreter_engine, *a, arg_sets, ia);
        auto got = run_all(compiled_engine, *b, arg_sets, ib);
        if (ia != ib) __builtin_trap();
        // Each call between the tiers takes native stack, so a deep chain of
        // them may run out before the interpreter's guest stack does, and the
        // calls after that one start from another state.
        if (!compiled.interpreted_functions.empty())
            for (size_t i = 0; i < want.size() && i < got.size(); ++i)
                if (got[i].error == "call stack exhausted" && !alike(want[i], got[i])) {
                    want.resize(i);
                    got.resize(i);
                    break;
                }
        const bool same = want.size() == got.size() &&
                          std::equal(want.begin(), want.end(), got.begin(), [&](const auto& x, const auto& y) {
                              return mode.canonicalize_nans ? x.v128s == y.v128s && alike(x, y) : alike(x, y);
                          });
        if (!same) {
            for (size_t i = 0; i < want.size() && i < got.size(); ++i)
                if (!alike(want[i], got[i]))
                    std::fprintf(stderr, "call %zu: interpreted \"%s\" fuel %llu, compiled \"%s\" fuel %llu\n", i,
                                 want[i].error.c_str(), (unsigned long long)want[i].fuel, got[i].error.c_str(),
                                 (unsigned long long)got[i].fuel);
            __builtin_trap();
        }
    }
    return 0;
}
