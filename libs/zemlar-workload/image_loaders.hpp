#pragma once
// The bytes of an app or a service made ready to start: a bare component or
// a QV image, compiled, linked against its world and pre-instantiated with
// its exports found, and kept so that a repeated start costs one lookup. A
// component an image stores shares its entries with the same component
// handed over bare.

#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/qv_images.hpp"

#include "obrixnet-wire/exec_error.hpp"
#include "wasm/canon/linker.hpp"

#include <expected>
#include <optional>
#include <span>

namespace zemlar_workload {

struct AppPre {
    enum class Shape : uint8_t { Call, Loop }; // `vortel-app` (boot and frame) or `vortel-app-loop` (run)
    Shape shape = Shape::Call;
    wasm::canon::InstancePre pre;
    wasm::canon::ExportIndex boot{};
    wasm::canon::ExportIndex frame{};
    wasm::canon::ExportIndex run{};
    // The image's program piece when it carries a source map, to place a trap.
    std::optional<wasm::Module> source_module;
};

struct ServicePre {
    wasm::canon::InstancePre pre;
    wasm::canon::ExportIndex boot{};
    wasm::canon::ExportIndex handle{};
    wasm::canon::ExportIndex tick{};
    bool parallel = false; // linked with the `vortel-service-par` linker
    std::optional<wasm::Module> source_module;
};

// Memory an image may declare for an app or a service.
inline constexpr uint64_t kGuestImageMemoryCeiling = 536'870'912;

[[nodiscard]] std::expected<AppPre, obrixnet::ExecError>
run_app_image(const AppWorldHost& loader, const QvImages& images, std::span<const uint8_t> bytes);
[[nodiscard]] std::expected<ServicePre, obrixnet::ExecError>
run_service_image(const ServiceWorldHost& loader, const QvImages& images, std::span<const uint8_t> bytes);
// Links a compiled app with the loop linker when it imports `app-loop`, else
// with the call-shaped one.
[[nodiscard]] std::expected<AppPre, obrixnet::ExecError> prelink_app_component(const AppWorldHost& loader,
                                                                               const wasm::canon::Component& component);
// One of the component's imports is `obrix:net/workers`, of any version.
[[nodiscard]] bool imports_workers(const wasm::canon::Component& component);
// `exec_unsupported_world` with the error and its causes, a missing import
// worded as an executor too old for it.
[[nodiscard]] obrixnet::ExecError exec_error_from_link(const wasm::Error& error);

} // namespace zemlar_workload
