#pragma once
// Byte strings written as text in the workload tests.

#include "wasm/canon/val.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload::testing {

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A canonical `list<u8>` value.
inline wasm::canon::Val bytes_val(std::string_view s) { return wasm::canon::Val::bytes({s.begin(), s.end()}); }

// A view of the text's own bytes; the text outlives it.
inline std::span<const uint8_t> byte_view(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

} // namespace zemlar_workload::testing
