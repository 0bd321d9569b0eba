/*
 * Fixes the options kestrins are compiled and run under, and reduces a configuration to the number
 * in cache file names, so that a change of options leads to another file name.
 */
#include "kestrin-runtime/engine/settings.hpp"

#include "wasm/hash.hpp"

#include <array>
#include <span>

namespace kestrin_runtime {

wasm::Config kestrin_engine_config() {
    wasm::Config c;
    c.tier = wasm::Tier::Compiled; // engine kind 0
    c.consume_fuel = true;
    c.epoch_interruption = true;
    c.canonicalize_nans = true;
    c.max_wasm_stack = kKestrinStackBytes;
    c.relaxed_simd = false;
    c.threads = false;
    c.memory64 = false;
    return c;
}

std::uint64_t engine_fingerprint(const wasm::Config& config) {
    std::string fed = wasm::compatibility_description(config);
    constexpr std::array<char, 4> kVersion{3, 0, 0, 0};
    // Appended by length: read as a C string, the zero bytes would be lost.
    fed.append(kVersion.data(), kVersion.size());
    return wasm::siphash13(std::as_bytes(std::span(fed)));
}

std::string describe_error(const wasm::Error& error) { return error.text(); }

} // namespace kestrin_runtime
