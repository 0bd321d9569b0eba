// libFuzzer target: the `peek` fixture's exports return whatever their return
// area (at address 16) holds. The input picks the export and builds the return
// area word by word, mostly as pointers into memory, short lengths and small
// discriminants, so lifting gets past the first bounds check into strings,
// lists, variants and nested records; the rest of the input fills the memory
// those pointers reach. Every export must lift to a value or fail with a
// sentence, never crash or read outside memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "wasm/canon/internal.hpp"

namespace {

using namespace wasm;
using namespace wasm::canon;

constexpr uint32_t kReturnArea = 16;
constexpr uint32_t kReturnWords = 16;
constexpr uint32_t kData = kReturnArea + 4 * kReturnWords;
// Pointers aim at the start of memory, where the input's data lies.
constexpr uint32_t kPointerRange = 4096;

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

// The input read from the front: a byte picks, four bytes make a word, and
// what is left fills memory. A short input reads as zeros.
struct Input {
    std::span<const uint8_t> rest;

    uint8_t byte() {
        if (rest.empty()) return 0;
        const uint8_t b = rest.front();
        rest = rest.subspan(1);
        return b;
    }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | byte();
        return w;
    }
};

uint32_t return_word(Input& in) {
    switch (in.byte() % 4) {
    case 0: return in.word() % (kPointerRange + 1);
    case 1: return in.byte() % 65;
    case 2: return in.byte() % 5;
    default: return in.word();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fx;
    static const char* names[] = {"peek-string", "peek-bytes",  "peek-strings", "peek-point",
                                  "peek-nested", "peek-tuple",  "peek-shape",   "peek-shapes",
                                  "peek-maybe",  "peek-deep",   "peek-outcome", "peek-big"};
    Input in{std::span(data, size)};
    const char* name = names[in.byte() % std::size(names)];
    Store store(fx.engine);
    auto inst = fx.pre->instantiate(store);
    if (!inst) std::abort();
    wasm::Memory memory;
    for (const auto& item : inst->raw()->core_items)
        if (const auto* m = std::get_if<wasm::Memory>(&item)) memory = *m;
    auto bytes = memory.data();
    for (uint32_t w = 0; w < kReturnWords; ++w) {
        uint32_t v = return_word(in);
        std::memcpy(bytes.data() + kReturnArea + 4 * w, &v, 4);
    }
    if (!in.rest.empty())
        std::memcpy(bytes.data() + kData, in.rest.data(), std::min(in.rest.size(), bytes.size() - kData));
    auto f = inst->func(store, name);
    if (!f) std::abort();
    Val out;
    auto r = f->call(store, {}, std::span(&out, 1));
    if (!r && r.error().message().empty()) std::abort();
    return 0;
}
