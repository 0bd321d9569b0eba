#pragma once
// Test helper: a module whose one function is the export "run", prepared for
// the interpreter, its code kept and the function called once.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wasm::test {

struct PreparedRun {
    CompiledFunc code;
    int32_t result = 0;
};

// `func` is the params, results, locals and body of "run", which gets `arg`
// and returns an i32; any further functions may follow it.
inline void prepare_and_run(const char* func, int32_t arg, bool metered, PreparedRun& out) {
    Engine engine(Config{.tier = Tier::Interpreter, .consume_fuel = metered, .epoch_interruption = metered});
    auto m = Module::compile(engine, wat(std::string(R"((module (func (export "run") )") + func + "))"));
    ASSERT_TRUE(m) << m.error().text();
    out.code = m->data()->funcs[0];
    Store store(engine);
    Instance inst = instantiate_fueled(store, *m);
    ASSERT_TRUE(inst);
    auto r = inst.get_func("run")->call(store, {Value::i32(arg)});
    ASSERT_TRUE(r) << r.error().text();
    out.result = (*r)[0].as_i32();
}

} // namespace wasm::test
