/*
 * Takes a small built-in module from compile through instantiate and export lookup to a call,
 * stopping at the first step that fails and returning its message behind a prefix that names the
 * step.
 */
#include "wasm/check_jit.hpp"

#include "wasm/store.hpp"
#include "wasm/typed_func.hpp"
#include "wasm/instance.hpp"
#include "wasm/jit/jit.hpp"

#include <fmt/format.h>

namespace wasm {

namespace {
// (module (func (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add))
constexpr uint8_t kAddModule[] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7F,
                                  0x7F, 0x01, 0x7F, 0x03, 0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64,
                                  0x00, 0x00, 0x0A, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6A, 0x0B};
static_assert(sizeof(kAddModule) == 41);
} // namespace

base::Result<void> check_jit() {
    // Declared first, so the engine is destroyed last, after the store and instance made from it.
    Engine engine(Config{.tier = Tier::Compiled});
    auto module = Module::compile(engine, kAddModule);
    if (!module) return base::fail(fmt::format("compile: {}", module.error().text()));
    // The module compiles either way; the check is of the machine code.
    if (jit::compiled_count(*module->data()) == 0) {
        // Reported if the compile below leaves `why` untouched. That compile runs only for its
        // reason: the check fails whatever it returns.
        std::string why = "the function stayed interpreted";
        (void)jit::compile_module(*module->data(), &why);
        return base::fail(fmt::format("compile: {}", why));
    }
    Store store(engine);
    auto instance = instantiate(store, *module, {});
    if (!instance) return base::fail(fmt::format("instantiate: {}", instance.error().text()));
    auto add = TypedFunc<int32_t(int32_t, int32_t)>::lookup(*instance, "add");
    if (!add) return base::fail(fmt::format("export: {}", add.error().text()));
    auto sum = add->call(store, 2, 3);
    if (!sum) return base::fail(fmt::format("call: {}", sum.error().text()));
    // A call can return without error and still be wrong: a sum of 4 fails as "call: 2 + 3 came
    // back as 4".
    if (*sum != 5) return base::fail(fmt::format("call: 2 + 3 came back as {}", *sum));
    return {};
}

} // namespace wasm
