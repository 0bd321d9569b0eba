// libFuzzer target: any bytes given as a component must decode and validate
// to a value or an error sentence, and what decodes must write back to bytes
// that decode to the same structure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "wasm/component/decode.hpp"
#include "wasm/component/validate.hpp"
#include "wasm/component/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    auto c = wasm::component::decode(bytes);
    if (!c) return 0;
    (void)wasm::component::validate(*c);
    auto info = wasm::component::validate(*c, {.async = true});
    if (info) {
        for (const auto& e : info->imports)
            if (e.kind != wasm::component::ExternKind::Module) (void)info->types.render(e.type);
    }
    auto again = wasm::component::decode(wasm::component::write(*c));
    if (!again || !(*again == *c)) std::abort();
    return 0;
}
