/*
 * Finds out what a component is by trying to link it. `classify_image` turns away bytes that need
 * the async feature, tries them as a machine and then as a hosted service through
 * `ServiceHost::load`. Throughout, a guest error means the component does not fit, while an error
 * of another sort is passed on and never read as "not a machine".
 */
#include "zemlar-workload/classify.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/linkers.hpp"

#include "wasm/component/validate.hpp"

namespace zemlar_workload {

namespace {

constexpr std::string_view kStreamingService = "this component is a streaming service (it exports an async `serve`); "
                                               "place it as a service on a computer that runs "
                                               "streaming services";
constexpr std::string_view kAlsoMachine =
    "this component is a `machine` (it exports boot/exchange); place it as a machine, not a service";
constexpr std::string_view kStreamsUnavailable =
    "streams_unavailable: this computer's app does not run streaming services; update the app, or turn streaming on "
    "in its settings";

// Compiles, links against the `service` world and checks `handle`; the
// first invalid-component failure, or a refusal to block.
std::expected<void, ProbeError> link_service(const WorkloadEngine& engine, std::span<const uint8_t> bytes) {
    auto compiled = compile_component(engine, bytes);
    if (!compiled) return std::unexpected(ProbeError(std::move(compiled).error()));
    // Compilation fails on two levels: the outer error is passed on as it is, while one held in
    // `component` is reported as an invalid component.
    if (!compiled->component)
        return std::unexpected(GuestError::invalid_component(chain_text(compiled->component.error())));
    // Only components that linked and export `handle` are kept, so a hit skips both checks. A
    // failed one is linked anew each time.
    if (engine.service_probes->get(compiled->digest)) {
        engine.stats->add(EngineStats::ServiceProbeHits);
        return {};
    }
    engine.stats->add(EngineStats::ServiceProbeMisses);
    auto pre = engine.hosted_service_linker.instantiate_pre(*compiled->component);
    if (!pre) return std::unexpected(GuestError::invalid_component(explain_link_error(chain_text(pre.error()))));
    auto handle = find_export(*pre, "service", "handle");
    if (!handle) return std::unexpected(GuestError::invalid_component(chain_text(handle.error())));
    // `handle` had to be looked up before this, because `pre` is moved away here.
    engine.service_probes->insert(compiled->digest, ServiceProbe{std::move(*pre), *handle});
    return {};
}

} // namespace

bool needs_async_engine(std::span<const uint8_t> bytes) { return wasm::component::needs_async(bytes); }

std::expected<void, ProbeError> ServiceHost::load(const WorkloadEngine& engine, std::span<const uint8_t> bytes) {
    auto linked = link_service(engine, bytes);
    if (!linked) {
        // The streaming text replaces the link error only when the component was found invalid and
        // its bytes need async. `classify_image` refuses such bytes earlier, so this serves direct
        // callers of `load`.
        const GuestError* g = linked.error().guest();
        if (g && g->kind() == GuestError::Kind::InvalidComponent && needs_async_engine(bytes))
            return std::unexpected(GuestError::invalid_component(std::string(kStreamingService)));
        return linked;
    }
    // Success is the refusal here: the bytes already linked as a service, so they would be both. A
    // guest error is the wanted outcome.
    auto machine = MachineImage::prepare(engine, bytes);
    if (machine) return std::unexpected(GuestError::invalid_component(std::string(kAlsoMachine)));
    if (!machine.error().guest()) return std::unexpected(std::move(machine).error());
    return {};
}

std::expected<bool, ProbeError> classify_image(const WorkloadEngine& engine, std::span<const uint8_t> bytes) {
    if (auto ok = engine.check_may_block("Classifying a component"); !ok)
        return std::unexpected(ProbeError(std::move(ok).error()));
    if (needs_async_engine(bytes))
        return std::unexpected(GuestError::invalid_component(std::string(kStreamsUnavailable)));
    // The machine goes first, so a component that fits both worlds is classified as a machine.
    auto machine = MachineImage::prepare(engine, bytes);
    if (machine) return true;
    if (!machine.error().guest()) return std::unexpected(std::move(machine).error());
    auto service = ServiceHost::load(engine, bytes);
    if (!service) return std::unexpected(std::move(service).error());
    return false;
}

} // namespace zemlar_workload
