/*
 * Turns a component into a reusable runner and runs it. The byte overload of create compiles and
 * passes on to the other, which links the host, resolves the imports and finds the entry's index,
 * so a component that doesn't fit fails before any run. Each run then builds its own store and
 * shares only the const members.
 */
#include "wasm/wasi/runner.hpp"

#include "wasm/wasi/link.hpp"

namespace wasm::wasi {

Result<CommandRunner> CommandRunner::create(const canon::Component& component, RunnerOptions options) {
    canon::Linker linker(component.engine());
    WASM_CHECK(add_base_to_linker(linker, store_data_accessor()));
    if (options.sockets) WASM_CHECK(add_sockets_to_linker(linker, store_data_accessor()));
    auto pre = linker.instantiate_pre(component);
    if (!pre) return std::unexpected(std::move(pre).error());
    // `run` of `wasi:cli/run` at any 0.2 version.
    canon::FuncType want{{}, canon::Type::result(std::nullopt, std::nullopt)};
    auto entry = pre->func_index("wasi:cli/run@0.2.0", "run", &want);
    if (!entry) return std::unexpected(std::move(entry).error());
    return CommandRunner(std::move(*pre), *entry);
}

Result<CommandRunner> CommandRunner::create(const Engine& engine, std::span<const uint8_t> component,
                                            RunnerOptions options) {
    auto c = canon::Component::compile(engine, component);
    if (!c) return std::unexpected(std::move(c).error());
    return create(*c, options);
}

RunOutcome CommandRunner::run(WasiConfig config, const RunLimits& limits) const {
    Store store(m_pre.component().engine(), std::any(std::in_place_type<WasiCtx>, std::move(config)));
    RunOutcome out;
    // The early returns inside end only the lambda, so the store is still there for the status and
    // the fuel below, after a failed run too.
    Result<bool> result = [&]() -> Result<bool> {
        if (limits.fuel) WASM_CHECK(store.set_fuel(*limits.fuel));
        if (limits.epoch_ticks) store.set_epoch_deadline(*limits.epoch_ticks);
        // Declared outside the `if` so that the bound lasts through instantiation and the call.
        std::optional<DeadlineScope> bound;
        if (limits.deadline) bound.emplace(DeadlineSlot::Call, Clock::now() + *limits.deadline);
        auto inst = m_pre.instantiate(store);
        if (!inst) return std::unexpected(std::move(inst).error());
        auto fn = inst->func(store, m_entry);
        if (!fn) return std::unexpected(std::move(fn).error());
        canon::Val status;
        WASM_CHECK(fn->call(store, {}, std::span(&status, 1)));
        return status.discriminant() == 0;
    }();
    out.status = command_status(result, *store.data<WasiCtx>());
    // Kept only when there is no status, so an outcome never carries both.
    if (!out.status && !result) out.error = result.error();
    if (limits.fuel) {
        if (auto left = store.fuel()) out.fuel_left = *left;
    }
    return out;
}

} // namespace wasm::wasi
