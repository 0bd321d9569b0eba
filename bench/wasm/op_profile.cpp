// Runs each benchmark kernel once, plain and metered, in an interpreter built
// with TALLOWIN_WASM_OP_PROFILE, and prints the ops, pairs and triples it
// dispatched most, each as a share of all dispatches.
// With "code", prints the compiled code of every function instead.
//   wasm_op_profile [top | code [metered | fuel | epoch]]

#include "wasm/exec.hpp"
#include "wasm/linker.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

using namespace wasm;

namespace {

// Each name is looked up as an export and called with an empty argument list, so a kernel added
// here must be exported by the module and take no parameters.
const char* const kKernels[] = {"run_fib", "run_sieve", "run_matmul", "run_sha256", "run_vm"};

// The op number indexes kOpInfo directly, so callers must pass a value below Op::count_.
std::string_view name_of(uint64_t op) { return kOpInfo[op].name; }

// Takes the rows by value and sorts that copy by count, highest first. Rows with equal counts come
// out in no fixed order, and a top larger than the list prints the whole list.
void print_top(const char* title, std::vector<std::pair<uint64_t, std::string>> rows, uint64_t total, size_t top) {
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("  %s\n", title);
    for (size_t i = 0; i < std::min(top, rows.size()); ++i)
        std::printf("    %6.2f%%  %s\n", 100.0 * double(rows[i].first) / double(total), rows[i].second.c_str());
}

void report(const OpProfile& p, size_t top) {
    constexpr uint64_t n = uint64_t(Op::count_);
    uint64_t total = 0;
    std::vector<std::pair<uint64_t, std::string>> ops, pairs, triples;
    for (uint64_t i = 0; i < p.ops.size(); ++i) {
        total += p.ops[i];
        if (p.ops[i]) ops.emplace_back(p.ops[i], std::string(name_of(i)));
    }
    // A pair's index is first * n + second, so division and remainder recover the two ops. If n
    // were 200, index 1003 would be op 5 followed by op 3.
    for (uint64_t i = 0; i < p.pairs.size(); ++i)
        if (p.pairs[i])
            pairs.emplace_back(p.pairs[i], std::string(name_of(i / n)) + " > " + std::string(name_of(i % n)));
    // A triple's key packs three op numbers in fields 20 bits apart, the first one highest: (3 <<
    // 40) | (5 << 20) | 7 prints the names of ops 3, 5 and 7 in that order.
    for (auto [key, count] : p.triples)
        triples.emplace_back(count, std::string(name_of(key >> 40)) + " > " + std::string(name_of((key >> 20) & 0xFFFFF)) +
                                        " > " + std::string(name_of(key & 0xFFFFF)));
    std::printf("  %llu dispatches\n", static_cast<unsigned long long>(total));
    print_top("ops", std::move(ops), total, top);
    print_top("pairs", std::move(pairs), total, top);
    print_top("triples", std::move(triples), total, top);
}

} // namespace

int main(int argc, char** argv) {
    bool code = argc > 1 && std::string_view(argv[1]) == "code";
    // Without an argument 12 rows are shown per table. In code mode the first argument is a word,
    // so it is not parsed as a number.
    size_t top = argc > 1 && !code ? size_t(std::atoi(argv[1])) : 12;
    std::ifstream f(WASM_BENCH_KERNELS, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    if (code) {
        std::string_view mode = argc > 2 ? argv[2] : "";
        // "metered" turns on both fuel and epoch checks, "fuel" and "epoch" one each, and any
        // other mode or none leaves both off.
        Engine engine(Config{.consume_fuel = mode == "metered" || mode == "fuel",
                             .epoch_interruption = mode == "metered" || mode == "epoch"});
        auto module = Module::compile(engine, bytes);
        if (!module) return 1;
        const auto& funcs = module->data()->funcs;
        for (size_t i = 0; i < funcs.size(); ++i) std::printf("func %zu\n%s\n", i, disassemble(funcs[i]).c_str());
        return 0;
    }
    // The metering settings belong to the Engine, so each pass builds its own engine and compiles
    // the module again under it.
    for (bool metered : {false, true}) {
        Engine engine(Config{.consume_fuel = metered, .epoch_interruption = metered});
        auto module = Module::compile(engine, bytes);
        if (!module) {
            std::fprintf(stderr, "wasm_op_profile: %s\n", module.error().text().c_str());
            return 1;
        }
        for (const char* name : kKernels) {
            // A new linker and store per kernel keep one kernel's instance state out of the next
            // one's counts. The profile is then taken and dropped once after instantiation, so
            // that the report covers the call alone.
            Linker linker(engine);
            Store store(engine);
            // Half the 64-bit range, about 9.2e18 units, lets the kernel pay for its fuel checks
            // without running dry.
            if (metered) (void)store.set_fuel(UINT64_MAX / 2);
            auto inst = linker.instantiate(store, *module);
            if (!inst) return 1;
            (void)take_op_profile();
            if (auto r = inst->get_func(name)->call(store, {}); !r) {
                std::fprintf(stderr, "%s: %s\n", name, r.error().text().c_str());
                return 1;
            }
            std::printf("%s%s\n", name, metered ? " (metered)" : "");
            report(take_op_profile(), top);
        }
    }
    return 0;
}
