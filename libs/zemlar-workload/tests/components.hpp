#pragma once
// Components built at test time: a world of the package text, or of the
// probe package below, around a core module written in WAT.

#include "zemlar-workload/package.hpp"
#include "zemlar-workload/tests/fixture_text.hpp"

#include "wasm/component/encode.hpp"
#include "wasm/tests/wat.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload::testing {

// The bytes of a component of `world` ("obrix:net/machine" for a world of the
// package) around `core_wat`; `extra` holds more worlds of the probe package.
inline std::vector<uint8_t> component(std::string_view world, const std::string& core_wat,
                                      std::string_view extra = {}) {
    wasm::component::wit::Resolve r = obrix_net().resolve;
    uint32_t package = obrix_net().package;
    std::string_view name = world;
    if (world.starts_with("obrix:net/")) {
        name.remove_prefix(10);
    } else {
        auto probes =
            r.add("probes.wit", "package tallowin:probes;\n" + std::string(kProbeWorlds) + std::string(extra));
        if (!probes) throw std::runtime_error("probes.wit: " + probes.error().text());
        package = *probes;
    }
    auto w = r.select_world(package, name);
    if (!w) throw std::runtime_error("no world " + std::string(world));
    auto bytes = wasm::component::encode_component(r, *w, wasm::test::wat(core_wat));
    if (!bytes) throw std::runtime_error(std::string(world) + ": " + bytes.error().text());
    return *bytes;
}

inline const std::string kHandleOnly = R"(
  (func (export "handle") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (i32.store8 (i32.const 64) (i32.const 0))
    (i32.store16 (i32.const 68) (i32.const 204))
    (i32.store (i32.const 72) (i32.const 0))
    (i32.store (i32.const 76) (i32.const 0))
    (i32.store (i32.const 80) (i32.const 0))
    (i32.store (i32.const 84) (i32.const 0))
    (i32.const 64))
)";

// A machine that is a hosted service as well: it imports nothing the
// `service` world lacks.
inline std::vector<uint8_t> both() { return component("both", core(kMachineExports)); }
// A machine of the package's own world: it imports all 25 interfaces.
inline std::vector<uint8_t> machine() { return component("obrix:net/machine", core(kMachineExports)); }
inline std::vector<uint8_t> service() { return component("handle-only", core(kHandleOnly)); }

} // namespace zemlar_workload::testing
