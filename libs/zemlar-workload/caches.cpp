#include "zemlar-workload/caches.hpp"

#include "zemlar-workload/engine.hpp"

#include "base/thread.hpp"

#include <chrono>
#include <exception>
#include <optional>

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

namespace {

constexpr std::size_t kCompileTaskStack = std::size_t(8) << 20;

// The compile task's own work: the digest when the caller did not hash, the
// second lookup, and the compile.
Compiled compile_task(const WorkloadEngine& engine, std::span<const uint8_t> bytes, std::optional<Digest> known) {
    if (engine.compile_task_hook) engine.compile_task_hook();
    Compiled out{known.value_or(base::sha256(bytes)), std::unexpected(wasm::Error{})};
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

std::string exception_text(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "it threw something that is not an exception";
    }
}

} // namespace

base::Result<Compiled> compile_component(const WorkloadEngine& engine, std::span<const uint8_t> bytes) {
    if (auto ok = engine.check_may_block("Compiling a component"); !ok) return std::unexpected(std::move(ok).error());
    std::optional<Digest> digest;
    if (bytes.size() <= kHashedByCallerBytes) {
        digest = base::sha256(bytes);
        if (auto hit = engine.component_cache->get(*digest)) {
            engine.stats->add(EngineStats::ComponentHits);
            return Compiled{*digest, std::move(*hit)};
        }
    }
    // The task owns its copy, so nothing it reads can change under it.
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    std::optional<Compiled> done;
    std::exception_ptr thrown;
    auto ran = base::run_named_joined("obrix-compile", kCompileTaskStack, [&]() noexcept {
        try {
            done = compile_task(engine, copy, digest);
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    if (!ran) return base::fail("component compile task: " + ran.error());
    if (thrown) return base::fail("component compile task: " + exception_text(thrown));
    return std::move(*done);
}

} // namespace zemlar_workload
