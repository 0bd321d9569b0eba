// libFuzzer entry: any bytes as a kestrin.json, then every rule and question
// asked of a manifest that reads, and the module test on the same bytes.
// Build and run: fuzz/README.md.

#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)kestrin_runtime::bundle::check_core_module("the module", bytes);
    auto manifest = kestrin_runtime::Manifest::from_json(bytes);
    if (!manifest) return 0;
    (void)manifest->validate();
    (void)manifest->needs_server();
    const auto size_of = manifest->canvas_size();
    if (size_of.width < 1 || size_of.width > kestrin_runtime::kMaxCanvasSide || size_of.height < 1 ||
        size_of.height > kestrin_runtime::kMaxCanvasSide)
        std::abort();
    for (const std::string& name : manifest->capabilities)
        (void)kestrin_runtime::parse_capability(name);
    (void)kestrin_runtime::abi::major_version(manifest->abi_version);
    return 0;
}
