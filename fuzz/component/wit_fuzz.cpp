// libFuzzer target: any text given as WIT resolves or fails with a sentence.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wasm/component/wit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wasm::component::wit::Resolve r;
    (void)r.add("fuzz.wit", std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
