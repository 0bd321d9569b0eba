/*
 * Turns an engine's settings into shared state and wasm bytes into a compiled Module. The settings
 * are written out as a text whose hash is the fingerprint, so engines with equal texts have equal
 * fingerprints. Compiling decodes, validates, then compiles one function at a time, and each stage
 * returns its error at once, so a Module exists only when all of them passed. Machine code comes
 * last, made from the finished module data.
 */
#include "wasm/engine.hpp"

#include "wasm/compile.hpp"
#include "wasm/decode.hpp"
#include "wasm/hash.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/validate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace wasm {

namespace {
constexpr const char* kRuntimeVersion = "tallowin-wasm 3";
}

std::string compatibility_description(const Config& c) {
    std::string text = fmt::format("{};target={}-{};slot=8;fuel={};epoch={};nan-canon={};stack={};simd={};"
                                   "relaxed-simd={};threads={};multi-memory={};memory64={}",
                                   kRuntimeVersion, c.tier == Tier::Compiled ? "compiled-x86_64" : "interpreter",
                                   sizeof(void*) * 8, c.consume_fuel, c.epoch_interruption, c.canonicalize_nans,
                                   c.max_wasm_stack, c.simd, c.relaxed_simd, c.threads, c.multi_memory, c.memory64);
    // Only where it is used, so that modules saved by engines without it still load.
    if (!c.interpreted_functions.empty())
        text += fmt::format(";interpreted=[{}]", fmt::join(c.interpreted_functions, ","));
    return text;
}

Engine::Engine(Config config) : m_state(std::make_shared<EngineState>()) {
    // Raised before the copy, so the state, the text and the fingerprint agree: a setting of 100
    // counts as 4096 in all three.
    if (config.max_wasm_stack < 4096) config.max_wasm_stack = 4096;
    m_state->config = config;
    m_state->description = compatibility_description(config);
    m_state->fingerprint = siphash13(std::as_bytes(std::span(m_state->description)));
}

Result<Module> Module::compile(const Engine& engine, std::span<const uint8_t> bytes) {
    auto info = decode_module(bytes);
    if (!info) return std::unexpected(std::move(info.error()));
    if (auto v = validate_module(*info, engine.config()); !v) return std::unexpected(std::move(v.error()));
    auto data = std::make_shared<ModuleData>();
    data->engine = engine.state();
    // Relaxed order is enough, as the id needs only to be unique within the engine.
    data->id = engine.state()->next_module_id.fetch_add(1, std::memory_order_relaxed);
    data->info = std::move(*info);
    // Reads data->info, since the move above has emptied the local one.
    std::vector<bool> declared = declared_functions(data->info);
    const bool machine_code = engine.config().tier == Tier::Compiled && !jit::unavailable();
    CompileContext ctx{data->info, engine.config(), declared, machine_code};
    data->funcs.reserve(data->info.bodies.size());
    {
        // Gone before the machine code is made: the largest function's lists stay in it.
        CompileScratch scratch;
        // Counts defined functions only; the error text adds the imports, so body 2 behind 3
        // imports is reported as function 5.
        for (uint32_t i = 0; i < data->info.bodies.size(); ++i) {
            auto f = compile_function(ctx, i, scratch);
            if (!f)
                return std::unexpected(std::move(f.error()).context(
                    fmt::format("function {} doesn't validate", data->info.imported_funcs + i)));
            data->funcs.push_back(std::move(*f));
        }
    }
    if (engine.config().tier == Tier::Compiled) data->native = jit::compile_module(*data);
    return Module(std::move(data));
}

const FuncType* Module::export_func_type(std::string_view name) const {
    // The first export with the name decides, even when it is no function.
    for (const Export& e : m_data->info.exports)
        if (e.name == name) return e.kind == ExternKind::Func ? &m_data->info.func_type(e.index) : nullptr;
    return nullptr;
}

} // namespace wasm
