/*
 * Ties the settings snapshot, the running limit, the shared engine and the module cache together.
 * A module request gets its engine first, which also puts that engine under the ticker, then reads
 * the cache key from the current settings and hands both to the cache. Settings are replaced whole
 * and not edited in place, so a reader holds one consistent set.
 */
#include "kestrin-runtime/engine/runtime.hpp"

#include <algorithm>

namespace kestrin_runtime {

Runtime::Runtime()
    : m_settings(std::make_shared<const RuntimeSettings>()), m_max_running(RuntimeSettings{}.max_running) {
    m_slots.set_limit(m_max_running);
}

void Runtime::configure(RuntimeSettings settings) {
    set_max_running(settings.max_running);
    auto next = std::make_shared<const RuntimeSettings>(std::move(settings));
    // Taken only once the new snapshot is built, so readers aren't held up by its making.
    std::unique_lock lock(m_settings_lock);
    m_settings = std::move(next);
}

void Runtime::set_max_running(unsigned n) {
    m_max_running.store(std::max(n, 1U), std::memory_order_relaxed);
    m_slots.set_limit(std::max(n, 1U));
}

std::shared_ptr<const RuntimeSettings> Runtime::settings() const {
    std::shared_lock lock(m_settings_lock);
    return m_settings;
}

base::Result<wasm::Engine> Runtime::engine(EngineKind kind) {
    if (kind == EngineKind::Interpreter) return base::fail("this build of tallowin has no interpreter engine");
    // Making an engine cannot fail here; once made it stays for the runtime's life.
    std::call_once(m_engine_once, [this] { m_engine.emplace(kestrin_engine_config()); });
    // Outside the once-block, so it runs on every successful call; the ticker skips an engine it
    // already has.
    m_ticker.watch(*m_engine);
    return *m_engine;
}

base::Result<wasm::Module> Runtime::load_or_compile(bool interpreter,
                                                    const std::optional<std::filesystem::path>& cache_dir,
                                                    std::span<const std::uint8_t> bytes,
                                                    std::string_view digest_hex) {
    const EngineKind kind = interpreter ? EngineKind::Interpreter : EngineKind::Compiled;
    auto engine = this->engine(kind);
    if (!engine) return std::unexpected(std::move(engine.error()));
    // A copy, since the snapshot may be freed after this line if configure() replaces it.
    const std::string key = settings()->cache_key;
    return m_modules.load_or_compile(*engine, kind, key, cache_dir, bytes, digest_hex);
}

std::size_t Runtime::prune(const std::filesystem::path& cache_dir, std::span<const std::string> digests) {
    return ModuleCache::prune(cache_dir, digests);
}

} // namespace kestrin_runtime
