// Decodes and validates generated components of growing size and prints MB/s
// for each, so a loss of linearity shows as falling throughput.
//
//   component_load [largest size in MB, default 10] [code|repeated|distinct|aliases]
//
// "repeated" components use the same record and signature over and over (as
// interfaces repeat theirs); "distinct" ones give every record its own field
// names, so no two types are alike.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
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

// A kebab-case label unique to `i`: "a", "b", ..., "ba", "bb", ...
std::string label(uint32_t i) {
    std::string s;
    do {
        s.insert(s.begin(), char('a' + i % 26));
        i /= 26;
    } while (i);
    return s;
}

// Core code plus component types (records and the functions that take them),
// the types making up `type_share` of the bytes.
std::vector<uint8_t> component_of(size_t bytes, double type_share, bool distinct) {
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
        rec.fields = {{distinct ? "f-" + label(i) : "a", ValRef{true, Prim::U32, 0}}, {"b", ValRef{true, Prim::String, 0}}};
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

// An imported instance of many functions, each aliased out of it: the shape of
// a large generated binding, and a check that export lookups stay linear.
std::vector<uint8_t> aliases_of(size_t bytes) {
    uint32_t n = uint32_t(bytes / 24);
    Component c;
    Section types;
    types.id = SectionId::Type;
    TypeAst inst;
    inst.kind = Kind::Instance;
    Decl fn;
    fn.kind = Decl::Kind::Type;
    TypeAst f;
    f.kind = Kind::Func;
    f.fields = {{"x", ValRef{true, Prim::U32, 0}}};
    fn.type.push_back(f);
    inst.decls.push_back(fn);
    for (uint32_t i = 0; i < n; ++i) {
        Decl e;
        e.kind = Decl::Kind::Export;
        e.name.name = "f-" + label(i);
        e.desc.kind = ExternKind::Func;
        inst.decls.push_back(std::move(e));
    }
    types.types.push_back(std::move(inst));
    c.sections.push_back(std::move(types));
    Section imports;
    imports.id = SectionId::Import;
    ImportDef imp;
    imp.name.name = "big:bindings/api";
    imp.desc.kind = ExternKind::Instance;
    imports.imports.push_back(imp);
    c.sections.push_back(std::move(imports));
    Section aliases;
    aliases.id = SectionId::Alias;
    for (uint32_t i = 0; i < n; ++i) {
        AliasDef a;
        a.sort = Sort::Func;
        a.name = "f-" + label(i);
        aliases.aliases.push_back(std::move(a));
    }
    c.sections.push_back(std::move(aliases));
    return write(c);
}

} // namespace

int main(int argc, char** argv) {
    double largest = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::string_view only = argc > 2 ? argv[2] : "";
    // Warm runs keep what the previous run freed (glibc would otherwise hand
    // large frees back to the system, making only the larger sizes cold).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    struct Shape {
        const char* name;
        const char* label;
        double type_share;
        bool distinct;
        bool aliases = false;
    };
    fmt::print("decode+validate throughput; warm: memory reused from the previous run; cold: fresh pages, as a first load\n");
    for (const Shape& shape : {Shape{"code", "mostly code", 0.05, false}, Shape{"repeated", "half types, repeated", 0.5, false},
                               Shape{"distinct", "half types, distinct", 0.5, true},
                               Shape{"aliases", "aliased exports", 0, false, true}})
    if (only.empty() || only == shape.name)
    for (double mb : {largest / 10, largest / 4, largest / 2, largest}) {
        size_t size = size_t(mb * 1024 * 1024);
        auto bytes = shape.aliases ? aliases_of(size) : component_of(size, shape.type_share, shape.distinct);
        double rate[2];
        int runs[2];
        for (bool cold : {false, true}) {
            runs[cold] = 0;
            double seconds = 0;
            if (!cold) (void)load(bytes); // a first run grows the heap; warm runs start after it
            do {
                if (cold) malloc_trim(0);
                auto start = std::chrono::steady_clock::now();
                auto info = load(bytes);
                if (!info) {
                    fmt::print(stderr, "component_load: {}\n", info.error().text());
                    return 1;
                }
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                ++runs[cold];
            } while (seconds < 1.0 || runs[cold] < 3);
            rate[cold] = double(bytes.size()) / (1024 * 1024) * runs[cold] / seconds;
        }
        fmt::print("{:6.2f} MB component, {}: {:7.1f} MB/s warm ({} runs), {:7.1f} MB/s cold ({} runs)\n",
                   double(bytes.size()) / (1024 * 1024), shape.label, rate[0], runs[0], rate[1], runs[1]);
    }
    return 0;
}
