// Peak memory of a compile against the size of the module's code, for both
// tiers: a generated module with one function of about 6 MB (integer and
// float arithmetic, loads and stores, branches and small loops), and the
// compile corpus of many functions, or any module named on the command line.
// Each compile runs in a child process of its own, which reports how far
// its peak resident memory rose over the compile, so one compile's peak is
// not another's. The aim: at most 20 bytes a byte of function code.
//   wasm_compile_memory_bench [module.wasm ...]
//   wasm_compile_memory_bench one <interpreter|compiled> <module.wasm | generated>   (the child)

#include "wasm/engine.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kAim = 20;

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void leb(std::vector<uint8_t>& out, uint64_t v) {
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        out.push_back(uint8_t(b | (v ? 0x80 : 0)));
    } while (v);
}
void sleb(std::vector<uint8_t>& out, int64_t v) {
    for (;;) {
        const uint8_t b = v & 0x7f;
        v >>= 7;
        if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) return out.push_back(b);
        out.push_back(uint8_t(b | 0x80));
    }
}
void section(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& body) {
    out.push_back(id);
    leb(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// (func (param i32) (result i32) (local i32 x6) (local f64 x4) ...), its
// body about `bytes` long: the same few dozen bytes of varied ops again and
// again, with different constants and locals.
std::vector<uint8_t> one_big_function(size_t bytes) {
    std::vector<uint8_t> body;
    body.reserve(bytes + 64);
    body.insert(body.end(), {2, 6, 0x7f, 4, 0x7c});
    for (uint32_t k = 0; body.size() < bytes; ++k) {
        const uint8_t a = uint8_t(k % 7), b = uint8_t((k + 3) % 7), f = uint8_t(7 + k % 4),
                      g = uint8_t(7 + (k + 1) % 4);
        // a = a + b * k
        body.insert(body.end(), {0x20, a, 0x20, b, 0x41});
        sleb(body, int32_t(k * 2654435761u) >> 12);
        body.insert(body.end(), {0x6c, 0x6a, 0x21, a});
        // f = f * g + (f64) a
        body.insert(body.end(), {0x20, f, 0x20, g, 0xa2, 0x20, a, 0xb7, 0xa0, 0x21, f});
        // if (a & 1) mem[a & 0xfff0] = b else b = mem[(b & 0xfff0) + 8]
        body.insert(body.end(),
                    {0x20, a, 0x41, 1,    0x71, 0x04, 0x40, 0x20, a,    0x41, 0xf0, 0xff, 0x03, 0x71, 0x20, b,   0x36,
                     2,    0, 0x05, 0x20, b,    0x41, 0xf0, 0xff, 0x03, 0x71, 0x28, 2,    8,    0x21, b,    0x0b});
        // Now and then a small loop: do b -= 3 while (b > a)
        if (k % 16 == 0)
            body.insert(body.end(), {0x03, 0x40, 0x20, b, 0x41, 3, 0x6b, 0x22, b, 0x20, a, 0x4a, 0x0d, 0, 0x0b});
    }
    body.insert(body.end(), {0x20, 0, 0x20, 7, 0xaa, 0x6a, 0x0b});
    std::vector<uint8_t> m = {0, 'a', 's', 'm', 1, 0, 0, 0};
    section(m, 1, {1, 0x60, 1, 0x7f, 1, 0x7f});
    section(m, 3, {1, 0});
    section(m, 5, {1, 0, 1});
    std::vector<uint8_t> code = {1};
    leb(code, body.size());
    code.insert(code.end(), body.begin(), body.end());
    section(m, 10, code);
    return m;
}

constexpr size_t kBigFunction = 6'000'000;

int run_child(std::string_view tier, const char* what) {
    std::vector<uint8_t> bytes;
    if (std::string_view(what) == "generated") {
        bytes = one_big_function(kBigFunction);
    } else {
        std::ifstream file(what, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    if (bytes.empty()) {
        std::fprintf(stderr, "wasm_compile_memory_bench: %s is missing or empty\n", what);
        return 1;
    }
    const wasm::Engine engine(tier == "interpreter" ? wasm::Config{.tier = wasm::Tier::Interpreter} : wasm::Config{});
    const long before = peak_kib();
    auto m = wasm::Module::compile(engine, bytes);
    if (!m) {
        std::fprintf(stderr, "wasm_compile_memory_bench: %s: %s\n", what, m.error().text().c_str());
        return 1;
    }
    std::printf("%ld %zu\n", peak_kib() - before, m->data()->info.code_bytes());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "one") return run_child(argv[2], argv[3]);
    std::vector<std::string> modules = {"generated", WASM_COMPILE_CORPUS};
    if (argc > 1) modules.assign(argv + 1, argv + argc);
    int status = 0;
    std::printf("peak memory of a compile over its module's function code (aim: at most %.0f bytes a byte)\n", kAim);
    for (const std::string& what : modules)
        for (const char* tier : {"interpreter", "compiled"}) {
            FILE* p = popen(fmt::format("'{}' one {} '{}'", argv[0], tier, what).c_str(), "r");
            long kib = 0;
            size_t code = 0;
            const bool got = p && std::fscanf(p, "%ld %zu", &kib, &code) == 2;
            if (p) pclose(p);
            if (!got || code == 0) {
                std::fprintf(stderr, "wasm_compile_memory_bench: compiling %s failed\n", what.c_str());
                return 1;
            }
            const double per_byte = double(kib) * 1024 / double(code);
            std::printf("  %-40s %-11s %7.2f MB of code, peak %7.1f MB more: %6.1f bytes a byte%s\n",
                        what == "generated" ? "one function of 6 MB" : what.c_str(), tier, double(code) / 1e6,
                        double(kib) / 1024, per_byte, per_byte > kAim ? "  (over the aim)" : "");
            if (per_byte > kAim) status = 2;
        }
    return status;
}
