// Decodes and validates generated components of growing size and prints MB/s
// for each, so a loss of linearity shows as falling throughput.
//
//   component_load [largest size in MB, default 10]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wasm/component/validate.hpp"
#include "wasm/component/write.hpp"

namespace {

using namespace wasm::component;

// A core module of `funcs` short functions: mostly code, like a compiled program.
std::vector<uint8_t> core_module(uint32_t funcs) {
    ByteWriter m;
    m.bytes(std::vector<uint8_t>{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00});
    m.section(1, {0x01, 0x60, 0x01, 0x7F, 0x01, 0x7F});
    ByteWriter f;
    f.u32(funcs);
    f.out.insert(f.out.end(), funcs, 0x00);
    m.section(3, f.out);
    m.section(5, {0x01, 0x00, 0x01});
    ByteWriter e;
    e.u32(1);
    e.name("memory");
    e.bytes(std::vector<uint8_t>{0x02, 0x00});
    m.section(7, e.out);
    ByteWriter code;
    code.u32(funcs);
    for (uint32_t i = 0; i < funcs; ++i) {
        // local.get 0, then ten times i32.const 1 i32.add: 36 bytes a function.
        code.bytes(std::vector<uint8_t>{34, 0x00, 0x20, 0x00});
        for (int k = 0; k < 10; ++k) code.bytes(std::vector<uint8_t>{0x41, 0x01, 0x6A});
        code.byte(0x0B);
    }
    m.section(10, code.out);
    return std::move(m.out);
}

// Core code plus component types (records and the functions that take them),
// the types making up `type_share` of the bytes.
std::vector<uint8_t> component_of(size_t bytes, double type_share) {
    Component c;
    Section mod;
    mod.id = SectionId::CoreModule;
    mod.bytes = core_module(uint32_t(double(bytes) * (1 - type_share) / 37));
    c.sections.push_back(std::move(mod));
    Section types;
    types.id = SectionId::Type;
    // A record and a function type take about 15 bytes together.
    uint32_t pairs = uint32_t(double(bytes) * type_share / 15);
    for (uint32_t i = 0; i < pairs; ++i) {
        TypeAst rec;
        rec.kind = Kind::Record;
        rec.fields = {{"a", ValRef{true, Prim::U32, 0}}, {"b", ValRef{true, Prim::String, 0}}};
        types.types.push_back(rec);
        TypeAst fn;
        fn.kind = Kind::Func;
        fn.fields = {{"p", ValRef{false, Prim::Bool, 2 * i}}};
        fn.a = ValRef{true, Prim::U64, 0};
        types.types.push_back(fn);
    }
    c.sections.push_back(std::move(types));
    return write(c);
}

} // namespace

int main(int argc, char** argv) {
    double largest = argc > 1 ? std::atof(argv[1]) : 10.0;
    bool only_code = argc > 2;
    for (auto [label, share] : {std::pair{"mostly code", 0.05}, std::pair{"half types", 0.5}})
    if (!only_code || share < 0.1)
    for (double mb : {largest / 10, largest / 4, largest / 2, largest}) {
        auto bytes = component_of(size_t(mb * 1024 * 1024), share);
        auto start = std::chrono::steady_clock::now();
        int runs = 0;
        double seconds = 0;
        do {
            auto info = load(bytes);
            if (!info) {
                fmt::print(stderr, "component_load: {}\n", info.error().text());
                return 1;
            }
            ++runs;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (seconds < 1.0);
        double size_mb = double(bytes.size()) / (1024 * 1024);
        fmt::print("{:6.2f} MB component, {}: {:8.1f} MB/s decode+validate ({} runs)\n", size_mb, label, size_mb * runs / seconds,
                   runs);
    }
    return 0;
}
