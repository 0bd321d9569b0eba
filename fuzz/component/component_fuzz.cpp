// libFuzzer target: any bytes given as a component must decode and validate
// to a value or an error sentence, load() must agree with decode + validate,
// and what decodes must write back to bytes that decode to the same structure.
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
    if (!c) {
        if (wasm::component::load(bytes, {.async = true})) std::abort();
        return 0;
    }
    (void)wasm::component::validate(*c);
    auto info = wasm::component::validate(*c, {.async = true});
    if (info) {
        for (const auto& e : info->imports)
            if (e.kind != wasm::component::ExternKind::Module) (void)info->types.render(e.type);
    }
    // load() validates while decoding; it must agree with decode + validate.
    auto loaded = wasm::component::load(bytes, {.async = true});
    if (loaded.has_value() != info.has_value()) std::abort();
    if (info) {
        if (loaded->imports.size() != info->imports.size() || loaded->exports.size() != info->exports.size()) std::abort();
        for (size_t i = 0; i < info->exports.size(); ++i) {
            const auto& a = info->exports[i];
            const auto& b = loaded->exports[i];
            if (a.name != b.name || a.kind != b.kind) std::abort();
            if (a.kind != wasm::component::ExternKind::Module && a.kind != wasm::component::ExternKind::Type &&
                info->types.render(a.type) != loaded->types.render(b.type))
                std::abort();
        }
    }
    auto again = wasm::component::decode(wasm::component::write(*c));
    if (!again || !(*again == *c)) std::abort();
    return 0;
}
