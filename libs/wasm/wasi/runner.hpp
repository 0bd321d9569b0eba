#pragma once
// Runs WASI 0.2 command components: links the WASI host once, pre-instantiates
// the component once, and runs its `wasi:cli/run` in a fresh store per run,
// with the run's fuel, epoch deadline and wall-clock deadline.
//
//   auto runner = *CommandRunner::create(engine, component);
//   RunOutcome o = runner.run(std::move(config), {.fuel = 1'000'000, .epoch_ticks = 100});

#include "wasm/canon/linker.hpp"
#include "wasm/wasi/context.hpp"
#include "wasm/wasi/deadline.hpp"

#include <cstdint>
#include <optional>

namespace wasm::wasi {

struct RunnerOptions {
    // Also links wasi:sockets (program worlds have it; others don't).
    bool sockets = false;
};

// The bounds of one run; each is off when absent.
struct RunLimits {
    // Fuel the run starts with; needs an engine that meters fuel.
    std::optional<uint64_t> fuel;
    // The run is interrupted once the engine's epoch has advanced this many
    // ticks; needs an engine with epoch interruption and someone advancing it.
    std::optional<uint64_t> epoch_ticks;
    // Bounds the host's own waits (poll, blocking reads), so a guest blocked
    // inside a host call still returns; guest code is bounded by the epoch.
    std::optional<Clock::duration> deadline;
};

struct RunOutcome {
    // The command's status; none when the run failed (a trap, or a limit).
    std::optional<uint8_t> status;
    // Why the run failed, when it did.
    std::optional<Error> error;
    // Fuel not burned, when the run had fuel.
    std::optional<uint64_t> fuel_left;
};

class CommandRunner {
public:
    // Fails with a sentence when the WASI host can't be linked, when the
    // component imports something the host lacks, or has no `wasi:cli/run`.
    [[nodiscard]] static Result<CommandRunner> create(const canon::Component& component, RunnerOptions options = {});
    [[nodiscard]] static Result<CommandRunner> create(const Engine& engine, std::span<const uint8_t> component,
                                                      RunnerOptions options = {});

    // One run: a new store holding a context made from `config`, instantiate,
    // call `run`. Safe to call from several threads at once.
    [[nodiscard]] RunOutcome run(WasiConfig config, const RunLimits& limits = {}) const;

private:
    CommandRunner(canon::InstancePre pre, canon::ExportIndex entry) : m_pre(std::move(pre)), m_entry(entry) {}
    canon::InstancePre m_pre;
    canon::ExportIndex m_entry;
};

} // namespace wasm::wasi
