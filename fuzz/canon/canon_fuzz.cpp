// libFuzzer target: the `peek` fixture's exports return whatever their return
// area holds. The input becomes the guest's memory; every export must then
// lift to a value or fail with a sentence, never crash or read outside memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "wasm/canon/internal.hpp"

namespace {

using namespace wasm;
using namespace wasm::canon;

struct Fixture {
    Engine engine;
    std::optional<InstancePre> pre;

    Fixture() {
        const char* s = std::getenv("TALLOWIN_SOURCE_DIR");
        std::filesystem::path root = s ? s : TALLOWIN_SOURCE_DIR_FALLBACK;
        std::ifstream f(root / "libs/wasm/canon/tests/fixtures/peek.wasm", std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        auto c = Component::compile(engine, bytes);
        if (!c) std::abort();
        Linker linker(engine);
        (void)linker.instance("test:values/types@0.1.0");
        auto p = linker.instantiate_pre(*c);
        if (!p) std::abort();
        pre = *p;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fx;
    static const char* names[] = {"peek-string", "peek-bytes",  "peek-strings", "peek-point",
                                  "peek-nested", "peek-tuple",  "peek-shape",   "peek-shapes",
                                  "peek-maybe",  "peek-deep",   "peek-outcome", "peek-big"};
    for (const char* name : names) {
        Store store(fx.engine);
        auto inst = fx.pre->instantiate(store);
        if (!inst) std::abort();
        wasm::Memory memory;
        for (const auto& item : inst->raw()->core_items)
            if (const auto* m = std::get_if<wasm::Memory>(&item)) memory = *m;
        auto bytes = memory.data();
        std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
        auto f = inst->func(store, name);
        if (!f) std::abort();
        Val out;
        auto r = f->call(store, {}, std::span(&out, 1));
        if (!r && r.error().message().empty()) std::abort();
    }
    return 0;
}
