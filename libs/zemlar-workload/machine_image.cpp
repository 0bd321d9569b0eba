#include "zemlar-workload/machine_image.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/engine.hpp"

namespace zemlar_workload {

wasm::Result<MachineExports> MachineExports::make(const wasm::canon::InstancePre& pre) {
    auto boot = find_export(pre, "machine", "boot");
    if (!boot) return std::unexpected(std::move(boot).error());
    auto exchange = find_export(pre, "machine", "exchange");
    if (!exchange) return std::unexpected(std::move(exchange).error());
    auto handle = find_export(pre, "machine", "handle");
    if (!handle) return std::unexpected(std::move(handle).error());
    return MachineExports{*boot, *exchange, *handle};
}

std::expected<MachineImage, ProbeError> MachineImage::prepare(const WorkloadEngine& engine,
                                                              std::span<const uint8_t> bytes) {
    auto compiled = compile_component(engine, bytes);
    if (!compiled) return std::unexpected(ProbeError(std::move(compiled).error()));
    if (!compiled->component)
        return std::unexpected(GuestError::invalid_component(chain_text(compiled->component.error())));

    if (auto hit = engine.machine_images->get(compiled->digest)) {
        engine.stats->add(EngineStats::MachineImageHits);
        return std::move(*hit);
    }
    engine.stats->add(EngineStats::MachineImageMisses);
    auto pre = engine.machine_linker.instantiate_pre(*compiled->component);
    if (!pre) return std::unexpected(GuestError::invalid_component(explain_link_error(chain_text(pre.error()))));
    auto exports = MachineExports::make(*pre);
    if (!exports) return std::unexpected(GuestError::invalid_component(chain_text(exports.error())));
    auto look = find_export(*pre, "machine-look", "look");
    MachineImage image{std::move(*pre), *exports, look ? std::optional(*look) : std::nullopt};
    engine.machine_images->insert(compiled->digest, image);
    return image;
}

} // namespace zemlar_workload
