#pragma once
// QV images of core modules, for the tests that run them in their shells.

#include "zemlar-workload/tests/fixture_text.hpp"

#include "testing/qv_writer.hpp"
#include "wasm/tests/wat.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zemlar_workload::testing {

// A `vortel-program` of one module that answers "core:" and its input.
inline std::vector<uint8_t> core_echo_image(bool compress) {
    const auto module = wasm::test::wat(R"((module
  (import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 16) "core:")
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $out (i32.const 16) (i32.const 5))
    (call $out (local.get 4) (local.get 5))
    (i32.const 0)))" + std::string(kGrowingRealloc) + ")");
    return qv_testing::ImageWriter::program()
        .clear_sections()
        .section({.kind = 1, .name = "program", .raw = std::string(module.begin(), module.end()), .compress = compress})
        .bytes();
}

} // namespace zemlar_workload::testing
