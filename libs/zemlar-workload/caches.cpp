#include "zemlar-workload/caches.hpp"

#include "zemlar-workload/engine.hpp"

#include <chrono>

namespace zemlar_workload {

std::string chain_text(const wasm::Error& e) {
    std::string out = e.message();
    for (const wasm::Error* c = e.cause(); c; c = c->cause()) {
        out += ": ";
        out += c->message();
    }
    return out;
}

wasm::Result<wasm::canon::Component> compile_counted(const wasm::Engine& engine, ComponentCache& cache,
                                                     std::atomic<uint64_t>& compile_count, EngineStats& stats,
                                                     const Digest& digest, std::span<const uint8_t> bytes) {
    auto started = std::chrono::steady_clock::now();
    auto component = wasm::canon::Component::compile(engine, bytes);
    if (!component) return component;
    compile_count.fetch_add(1, std::memory_order_relaxed);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    stats.add(EngineStats::ComponentsCompiled);
    stats.add(EngineStats::CompileMillis, uint64_t(std::max<int64_t>(took.count(), 0)));
    cache.insert(digest, *component);
    return component;
}

base::Result<Compiled> compile_component(const WorkloadEngine& engine, std::span<const uint8_t> bytes) {
    if (auto ok = engine.check_may_block("Compiling a component"); !ok) return std::unexpected(std::move(ok).error());
    Compiled out{base::sha256(bytes), std::unexpected(wasm::Error{})};
    if (auto hit = engine.component_cache->get(out.digest)) {
        engine.stats->add(EngineStats::ComponentHits);
        out.component = std::move(*hit);
        return out;
    }
    engine.stats->add(EngineStats::ComponentMisses);
    out.component = compile_counted(engine.engine, *engine.component_cache, *engine.compile_count, *engine.stats,
                                    out.digest, bytes);
    return out;
}

} // namespace zemlar_workload
