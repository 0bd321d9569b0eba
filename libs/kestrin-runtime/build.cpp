/*
 * Takes a kestrin from its bundle to a live guest: the manifest is judged against the host's
 * settings, the module is loaded and linked, and an instance is made and started. The linked
 * module can serve several starts, while the store, its HostState and the budget are made anew for
 * each. HostState is filled in as a local, moved into the store, and shared from there by the
 * limiter, the epoch callback and the calls. Failures come back as sentences, with the guest's
 * logs once oa_init was reached.
 */
#include "kestrin-runtime/build.hpp"

#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/images/loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace kestrin_runtime {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::int64_t kDefaultFuelFigure = 2'000'000;
constexpr std::uint64_t kMaxMemoryMb = 1024;
constexpr std::int64_t kDefaultMemoryMb = 64;

// Memory grows only up to the budget, and a refusal is remembered so the
// failure that follows reads as a memory failure. The initial sizes come
// through here too, so an oversized start is refused before anything runs.
class GuestLimiter final : public wasm::ResourceLimiter {
  public:
    GuestLimiter(HostState& state, std::uint64_t memory_bytes) : m_state(state), m_memory_bytes(memory_bytes) {}
    // `desired` is the whole new size in bytes, not the step. With a limit of 64 MB, growing to
    // exactly 67,108,864 bytes passes and anything above is refused.
    bool memory_growing(std::uint64_t, std::uint64_t desired, std::optional<std::uint64_t>) override {
        if (desired <= m_memory_bytes) return true;
        m_state.memory_limit_hit = true;
        return false;
    }
    bool table_growing(std::uint64_t, std::uint64_t desired, std::optional<std::uint64_t>) override {
        return desired <= kMaxTableElements;
    }
    [[nodiscard]] std::size_t instances() const override { return 1; }
    [[nodiscard]] std::size_t memories() const override { return 1; }
    [[nodiscard]] std::size_t tables() const override { return 1; }

  private:
    HostState& m_state;
    std::uint64_t m_memory_bytes;
};

// Missing limits, a missing field, zero and negative figures all come back as nothing, so callers
// fall back to a default and can cast what remains to unsigned.
std::optional<std::int64_t> positive(const std::optional<Limits>& limits, std::optional<std::int64_t> Limits::*field) {
    if (!limits) return std::nullopt;
    const std::optional<std::int64_t>& v = (*limits).*field;
    if (!v || *v <= 0) return std::nullopt;
    return v;
}

// set_intersection needs both inputs in the same sorted order: the grant is sorted here, on its
// own copy, and capability_set() must already be. What remains was both asked for and granted.
std::vector<Capability> effective_capabilities(const Manifest& manifest, std::vector<Capability> granted) {
    std::ranges::sort(granted);
    std::vector<Capability> out;
    std::ranges::set_intersection(manifest.capability_set(), granted, std::back_inserter(out));
    return out;
}

// Moves the log events out in order and drops the rest of the outbox; the clear also removes the
// moved-from entries.
std::vector<HostEvent> take_logs(HostState& state) {
    std::vector<HostEvent> logs;
    for (HostEvent& e : state.outbox)
        if (std::holds_alternative<host_event::Log>(e)) logs.push_back(std::move(e));
    state.outbox.clear();
    return logs;
}

std::unexpected<StartFailure> start_failed(std::string sentence) {
    return std::unexpected(StartFailure{CallError{std::move(sentence), std::nullopt}, {}});
}

} // namespace

// One fuel figure sets both time and fuel. The default 2,000,000 gives (2,000,000 + 2000) / 4000 =
// 500 ms and 4500 × 2,000,000 = 9,000,000,000 fuel.
InstanceBudget InstanceBudget::from(const std::optional<Limits>& limits) {
    InstanceBudget b;
    const auto figure = std::uint64_t(positive(limits, &Limits::max_fuel).value_or(kDefaultFuelFigure));
    // Halves round away from zero; the figure is never negative here.
    b.call_time_ms = std::clamp<std::uint64_t>((figure + 2000) / 4000, 250, 2000);
    // Clamping before multiplying keeps the product between 4.5 and 36 billion: too big for 32
    // bits, far from overflowing 64.
    b.call_fuel = 4500 * std::clamp<std::uint64_t>(figure, 1'000'000, 8'000'000);
    if (auto mb = positive(limits, &Limits::max_memory_mb))
        b.memory_bytes = std::min(std::uint64_t(*mb), kMaxMemoryMb) * kMiB;
    return b;
}

base::Result<void> check_runnable(const Manifest& manifest, const RuntimeSettings& settings) {
    if (const std::vector<std::string> problems = manifest.validate(); !problems.empty())
        return base::fail(fmt::format("its manifest has problems: {}", join_problems(problems)));
    if (manifest.needs_server())
        return base::fail("this kestrin keeps its rules on a server and only runs inside a workspace");
    // The request is compared as written, without the budget's 1024 MB cap, and an equal figure
    // passes. A manifest that names no figure counts as asking for 64 MB, so a host that allows 32
    // MB refuses it.
    const std::int64_t requested = positive(manifest.limits, &Limits::max_memory_mb).value_or(kDefaultMemoryMb);
    if (std::int64_t(settings.max_memory_mb) < requested)
        return base::fail(fmt::format("it asks for {} MB of memory, and {} gives a kestrin at most {} MB", requested,
                                      settings.host_name, settings.max_memory_mb));
    return {};
}

// A resizable canvas on a tile of 0 by 9000 becomes 1 by 4096. instantiate calls this twice with
// the same inputs, so oa_init is told the size the canvas was made at.
CanvasSize start_canvas_size(const Manifest& manifest, const std::optional<CanvasSize>& tile) {
    if (!tile || !manifest.canvas_resizable()) return manifest.canvas_size();
    const auto side = [](std::uint32_t v) { return std::clamp<std::uint32_t>(v, 1, kMaxCanvasSide); };
    return {side(tile->width), side(tile->height)};
}

base::Result<PreparedBuild> build_module(Runtime& runtime, bool interpreter, const Bundle& bundle) {
    // The bundle made the module's digest as it read it.
    auto module = runtime.load_or_compile(interpreter, runtime.cache_dir(), *bundle.module,
                                          bundle::digest_hex(bundle.module_digest));
    if (!module) return std::unexpected(std::move(module.error()));
    auto engine = runtime.engine(interpreter ? EngineKind::Interpreter : EngineKind::Compiled);
    if (!engine) return std::unexpected(std::move(engine.error()));
    return abi::check_module(interpreter, *engine, *module, runtime.host_name());
}

std::expected<LiveInstance, StartFailure> instantiate(Runtime& runtime, const InstanceInputs& inputs,
                                                      const PreparedBuild& build, const Bundle& bundle) {
    const Manifest& manifest = bundle.manifest;
    // A store must use the engine its module was built for, so the choice comes from the prepared
    // module, not from the inputs.
    auto engine = runtime.engine(build->interpreter ? EngineKind::Interpreter : EngineKind::Compiled);
    if (!engine) return start_failed(fmt::format("it couldn't start: {}", engine.error().message));

    LiveInstance live;
    live.budget = InstanceBudget::from(manifest.limits);
    live.ticker = &runtime.ticker();
    {
        HostState state(effective_capabilities(manifest, inputs.granted), inputs.clock, runtime.host_name(),
                        inputs.stop);
        state.host_call_fuel = live.budget.host_call_fuel;
        state.memory_limit_bytes = live.budget.memory_bytes;
        const CanvasSize size = start_canvas_size(manifest, inputs.canvas);
        state.canvas.emplace(size.width, size.height);
        state.canvas->set_installed_faces(runtime.settings()->installed_faces);
        state.channel = inputs.channel;
        state.bridge = inputs.bridge;
        state.declared_host_calls = manifest.host_calls.value_or(std::vector<std::string>{});
        state.realtime_allowed = inputs.has_realtime && state.has(Capability::Realtime);
        // Storage needs both the capability and a bridge. A scope that is missing or doesn't parse
        // falls back to StorageScope::Install.
        if (state.has(Capability::StorageKv) && inputs.bridge) {
            const auto scope =
                manifest.storage && manifest.storage->kv ? parse_storage_scope(*manifest.storage->kv) : std::nullopt;
            state.kv = KvView::open(inputs.bridge, scope.value_or(StorageScope::Install));
        }
        if (state.has(Capability::Image))
            state.images = std::make_shared<ImageLoader>(bundle.assets,
                                                         manifest.image_hosts.value_or(std::vector<std::string>{}),
                                                         inputs.bridge,
                                                         inputs.bridge ? inputs.bridge->image_decoder() : nullptr);
        live.store = std::make_unique<wasm::Store>(*engine, std::any(std::move(state)));
    }
    // From here `state` is the one inside the store; the block above keeps the moved-from local
    // out of reach. The store sits on the heap, so the limiter's reference still holds when `live`
    // is returned.
    HostState& state = live.state();
    live.store->set_limiter(std::make_unique<GuestLimiter>(state, live.budget.memory_bytes));
    live.store->epoch_deadline_callback(
        [](wasm::Store& store) -> wasm::Result<wasm::EpochUpdate> { return on_epoch_deadline(*host_state(store)); });

    // A start function runs inside instantiation, under the same budget as any call.
    wasm::Result<wasm::Instance> made = [&]() -> wasm::Result<wasm::Instance> {
        // A failure to arm leaves through `made` just like a trap, so both get their sentence from
        // explain_trap.
        if (auto armed = arm_call(live); !armed) return std::unexpected(std::move(armed.error()));
        const TickerBracket bracket(live.ticker);
        return build->pre.instantiate(*live.store);
    }();
    if (!made) {
        const abi::GuestFailure failure = abi::explain_trap(state, made.error(), GuestExport::OaInit);
        if (failure.kind == abi::FailureKind::OutOfMemory)
            return start_failed(fmt::format("it needs more memory to start than it's allowed ({} MB)",
                                            live.budget.memory_bytes / kMiB));
        return start_failed(fmt::format("it couldn't start: {}", failure.sentence));
    }
    live.instance = *made;
    state.memory = live.instance.get_memory("memory");
    if (!state.memory) return start_failed("it doesn't export its memory");
    for (const abi::ContractExport& e : build->exports)
        if (auto f = live.instance.get_func(abi::rule(e.which).name)) live.exports[std::size_t(e.which)] = *f;

    // The guest steps share one lambda so that a failure in any of them reaches the single exit
    // below, which saves the logs.
    auto started = [&]() -> std::expected<void, CallError> {
        const CanvasSize canvas = start_canvas_size(manifest, inputs.canvas);
        const std::array<double, 4> init{double(canvas.width), double(canvas.height), double(inputs.scale),
                                         double(inputs.seed)};
        if (auto a = call_guest(live, GuestExport::OaInit, init); !a) return std::unexpected(std::move(a.error()));

        const auto& saved = inputs.saved_state;
        // Saved state is skipped without an error when it is empty or the guest lacks oa_restore
        // or oa_alloc; the start then goes on without it.
        if (saved && !saved->empty() && live.has(GuestExport::OaRestore) && live.has(GuestExport::OaAlloc)) {
            auto placed = write_payload(live, *saved);
            if (!placed) return std::unexpected(std::move(placed.error()));
            // The result has two layers: an error has already ended the start, while an empty
            // position skips the restore and lets the start go on.
            if (*placed) {
                const std::array<double, 2> at{double(**placed), double(saved->size())};
                if (auto r = call_guest(live, GuestExport::OaRestore, at); !r)
                    return std::unexpected(std::move(r.error()));
            }
        }
        if (inputs.scope_text && !inputs.scope_text->empty()) {
            const auto* text = reinterpret_cast<const std::uint8_t*>(inputs.scope_text->data());
            return hand_event(live, 6, 0, true, std::span(text, inputs.scope_text->size()));
        }
        return {};
    }();
    // The logs are taken before returning, since `live` and the store that holds `state` are
    // destroyed on the way out.
    if (!started) return std::unexpected(StartFailure{std::move(started.error()), take_logs(state)});
    return live;
}

} // namespace kestrin_runtime
