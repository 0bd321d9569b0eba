#pragma once
// The machinery under every running kestrin, one per process: the settings the
// host hands over once, the shared engine, the compiled-module cache and the
// epoch ticker. The application owns it; kestrin threads share it.

#include "base/error.hpp"
#include "kestrin-runtime/engine/module_cache.hpp"
#include "kestrin-runtime/engine/settings.hpp"
#include "kestrin-runtime/engine/ticker.hpp"
#include "kestrin-runtime/instance/running_slots.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin_runtime {

class Runtime {
  public:
    Runtime();

    // Applies `max_running`, then replaces the settings; callers holding the
    // old snapshot go on with it.
    void configure(RuntimeSettings settings);
    // Stores at least 1; kestrins waiting for a slot ask again.
    void set_max_running(unsigned n);
    [[nodiscard]] unsigned max_running() const { return m_max_running.load(std::memory_order_relaxed); }

    [[nodiscard]] std::shared_ptr<const RuntimeSettings> settings() const;
    [[nodiscard]] std::string host_name() const { return settings()->host_name; }
    [[nodiscard]] std::optional<std::filesystem::path> cache_dir() const { return settings()->cache_dir; }
    [[nodiscard]] bool interpreter() const { return settings()->interpreter; }

    // The engine of `kind`, made on first call and kept, with its outcome,
    // for the life of the runtime. There is no interpreter engine.
    [[nodiscard]] base::Result<wasm::Engine> engine(EngineKind kind);

    // The module, compiled once and then started from memory or its sealed
    // file; `digest_hex` as ModuleCache::load_or_compile takes it.
    [[nodiscard]] base::Result<wasm::Module> load_or_compile(bool interpreter,
                                                             const std::optional<std::filesystem::path>& cache_dir,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::string_view digest_hex = {});
    // Cache files no kestrin of `digests` uses are deleted; the number deleted.
    std::size_t prune(const std::filesystem::path& cache_dir, std::span<const std::string> digests);

    [[nodiscard]] EpochTicker& ticker() { return m_ticker; }
    [[nodiscard]] ModuleCache& modules() { return m_modules; }
    [[nodiscard]] RunningSlots& running_slots() { return m_slots; }

  private:
    mutable std::shared_mutex m_settings_lock;
    std::shared_ptr<const RuntimeSettings> m_settings;
    std::atomic<unsigned> m_max_running;
    std::once_flag m_engine_once;
    std::optional<wasm::Engine> m_engine;
    ModuleCache m_modules;
    RunningSlots m_slots;
    EpochTicker m_ticker; // last: its thread stops before the engine goes
};

} // namespace kestrin_runtime
