// Compiles each module, printing its compile speed, then runs each kernel
// (kernels.c's, calls_kernels.c's, and library_kernels.c's over the vendored
// libraries, whose -O1, -O2 and -Os builds are rows of their own) natively (the same C
// compiled into this program at the same level), in our
// engine's default (compiled) tier with fuel and epochs off and on (kestrins
// run with both), in its interpreter, and in Node.js's baseline compiler, then prints each time as a ratio to native and
// the geometric means over the compute kernels (kernels.c's five as ever, all
// rows, and each optimisation level's), and each kernel built with
// -msimd128 in ours, plain and metered, with how much faster than its scalar
// build it runs; then the host-call round trip
// and the instantiate time of a pre-validated module; then what sampling the
// guest's stack at every epoch tick costs; then each of kernels.c's compute
// kernels as a whole process (start, load, compile, one run, exit) natively, in ours,
// in node, and in wasm3 and WAMR's fast interpreter when their sources were
// put in third_party/ (build_other.sh builds them). All in one run, so the
// ratios hold on a busy machine where the milliseconds don't.
// With a kernel's name it runs just that export once in our interpreter, which
// suits an instruction count under callgrind. With "steady", it times one
// export (or "host", the host call) over many rounds for comparing builds,
// of kernels.c or of the module named after the rounds (the library and
// numeric kernels' modules beside this program), plain and metered in turn.
//   wasm_bench [run_fib | run_sieve | ... [metered | native]]
//   wasm_bench steady <run_fib | ... | host> [rounds [module.wasm]]
//   wasm_bench metering [rounds [row...]]   (every row's metered over plain, as steady, and plain over its native twin)
//   wasm_bench fuel-metering [rounds [row...]]   (the same with fuel alone, no epochs)
//   wasm_bench interpreter [rounds [row...]]   (the interpreter plain and metered, x native in each round)
//   wasm_bench sampling      (just the cost of sampling the stack at each tick)
//   wasm_bench interpreted <module.wasm> [metered]   (the functions the compiled tier leaves out)

#include "bench_runs.hpp"
#include "interpreted_functions.hpp"
#include "library_kernels.hpp"
#include "numeric_kernels.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/linker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using namespace wasm;
using wasm_bench::Clock;
using wasm_bench::ms_since;
using wasm_bench::read_file;

extern "C" {
int run_fib(void);
int run_sieve(void);
int run_matmul(void);
int run_sha256(void);
int run_vm(void);
int run_memops(void);
int run_dot(void);
int run_lists(void);
int run_tokens(void);
int run_crc(void);
int run_sort(void);
}

namespace {

// A wasm build of kernels: its optimisation level, and the module scalar and
// with -msimd128.
struct Build {
    const char* level;
    std::string path;
    std::string simd_path;
};
enum { kKernelsBuild, kNoBulkBuild, kCallsBuild, kFirstLibraryBuild };
std::vector<Build> builds() {
    std::vector<Build> all = {{"O2", WASM_BENCH_KERNELS, WASM_BENCH_KERNELS_SIMD},
                              {"O2", WASM_BENCH_KERNELS_NOBULK, WASM_BENCH_KERNELS_NOBULK_SIMD},
                              {"O2", WASM_BENCH_CALLS, WASM_BENCH_CALLS_SIMD}};
    for (const char* level : wasm_bench::kLibraryLevels)
        all.push_back({level, fmt::format("{}-{}.wasm", WASM_BENCH_LIBRARY, level),
                       fmt::format("{}-{}-simd.wasm", WASM_BENCH_LIBRARY, level)});
    return all;
}

struct Kernel {
    const char* name;
    int (*native)();
    bool compute; // in the geometric means
    int build = kKernelsBuild;
    bool original = true; // one of the kernels the first geometric mean has always covered
};
std::vector<Kernel> kernels() {
    std::vector<Kernel> all = {
        {"run_fib", run_fib, true},       {"run_sieve", run_sieve, true}, {"run_matmul", run_matmul, true},
        {"run_sha256", run_sha256, true}, {"run_vm", run_vm, true},       {"run_memops", run_memops, false},
        {"run_memops", run_memops, false, kNoBulkBuild},
        // Out of the geometric means, which stay comparable with runs before it.
        {"run_dot", run_dot, false},
        {"run_lists", run_lists, false, kCallsBuild},
        {"run_tokens", run_tokens, false, kCallsBuild},
        {"run_crc", run_crc, false, kCallsBuild},
        {"run_sort", run_sort, false, kCallsBuild},
    };
    for (int level = 0; level < 3; ++level)
        for (const wasm_bench::LibraryKernel& k : wasm_bench::kLibraryKernels)
            all.push_back({k.name, k.native[level], true, kFirstLibraryBuild + level, false});
    return all;
}
// A row's name in the tables: the export without its run_, and the level
// for the library kernels' builds.
std::string row_label(const Kernel& k, const Build& build) {
    if (k.build >= kFirstLibraryBuild) return fmt::format("{} -{}", k.name + 4, build.level);
    return fmt::format("{}{}", k.name + 4, k.build == kNoBulkBuild ? " (loops)" : "");
}
// Whether a row is among those named on the command line (all when none is).
bool named(std::span<char* const> only, std::string_view name, const std::string& label) {
    return only.empty() || std::ranges::any_of(only, [&](const char* o) {
               return name == o || label == o || label.starts_with(std::string(o) + " ");
           });
}

constexpr int kRuns = 5;
// The native runs are short and the yardstick of every ratio: the best of more.
constexpr int kNativeRuns = 15;

// Node's baseline compiler alone. Without --no-wasm-dynamic-tiering, node 20
// still moves hot functions up to its optimising compiler while they run, and
// the warmed-up runs below would time that instead.
constexpr const char* kLiftoffFlags = "--liftoff --no-wasm-tier-up --no-wasm-dynamic-tiering";

// Best of kRuns of one export in a fresh store.
std::optional<double> engine_ms(Engine& engine, const Module& module, const char* name, int want) {
    auto ms = wasm_bench::engine_runs(engine, module, name, want, kRuns);
    if (!ms) return std::nullopt;
    return *std::min_element(ms->begin(), ms->end());
}

std::optional<double> node_ms(const std::string& flags, const std::string& wasm, const std::string& name, int want) {
    return wasm_bench::node_ms(flags, WASM_BENCH_RUNNER, wasm, name, want);
}

// (module (import "env" "nop" (func)) (func (export "loop") (param i32)
//   (loop (call 0) (br_if 0 (local.tee 0 (i32.sub (local.get 0) (i32.const 1)))))))
const uint8_t kHostCallModule[] = {
    0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x60, 0x00, 0x00, 0x60, 0x01, 0x7F, 0x00,
    0x02, 0x0B, 0x01, 0x03, 'e',  'n',  'v',  0x03, 'n',  'o',  'p',  0x00, 0x00, 0x03, 0x02, 0x01, 0x01, 0x07,
    0x08, 0x01, 0x04, 'l',  'o',  'o',  'p',  0x00, 0x01, 0x0A, 0x12, 0x01, 0x10, 0x00, 0x03, 0x40, 0x10, 0x00,
    0x20, 0x00, 0x41, 0x01, 0x6B, 0x22, 0x00, 0x0D, 0x00, 0x0B, 0x0B};

// Runs one export once; the exit status says whether it ran.
int run_one(const char* name, bool metered) {
    Engine engine(Config{.consume_fuel = metered, .epoch_interruption = metered});
    auto module = Module::compile(engine, read_file(WASM_BENCH_KERNELS));
    if (!module) return 1;
    Linker linker(engine);
    Store store(engine);
    if (metered) (void)store.set_fuel(UINT64_MAX / 2);
    auto inst = linker.instantiate(store, *module);
    auto fn = inst ? inst->get_func(name) : std::nullopt;
    if (!fn) {
        std::fprintf(stderr, "wasm_bench: no export %s\n", name);
        return 1;
    }
    auto r = fn->call(store, {});
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", name, r.error().describe_full().c_str());
        return 1;
    }
    std::printf("%s: %d\n", name, (*r)[0].as_i32());
    return 0;
}

// Runs one kernel natively once, as the whole-process yardstick.
int run_native(const char* name) {
    for (const Kernel& k : kernels())
        if (k.build == kKernelsBuild && std::string_view(k.name) == name) {
            std::printf("%s: %d\n", name, k.native());
            return 0;
        }
    std::fprintf(stderr, "wasm_bench: no kernel %s\n", name);
    return 1;
}

// Best of a few runs of a whole command, start to exit; nullopt when it fails.
std::optional<double> process_ms(const std::string& cmd) {
    constexpr int kProcessRuns = 3;
    double best = 1e300;
    for (int i = 0; i < kProcessRuns; ++i) {
        auto t = Clock::now();
        int rc = std::system(("exec " + cmd + " >/dev/null 2>&1").c_str());
        double ms = ms_since(t);
        if (rc != 0) return std::nullopt;
        best = std::min(best, ms);
    }
    return best;
}

// Another interpreter, run from its command line.
struct Other {
    const char* name;
    const char* call_flag; // the flag that names the export to call
};
const Other kOthers[] = {{"wasm3", "--func"}, {"wamr", "-f"}};

// The interpreter's built binary, or empty when it was not built.
std::string other_binary(const Other& o) {
    auto path = std::filesystem::path(WASM_BENCH_OTHERS) / o.name;
    return std::filesystem::exists(path) ? path.string() : std::string();
}

// Each of kernels.c's compute kernels as a whole process: natively, in ours plain and
// metered, in node's baseline compiler and in the other interpreters that were
// built, as ratios to the native process.
void print_whole_process(const char* self, bool node) {
    struct Column {
        std::string label;
        std::function<std::string(const char*)> command; // the command line for a kernel
        double log_sum = 0;
        int n = 0;
    };
    std::vector<Column> cols;
    cols.push_back({"ours", [self](const char* k) { return fmt::format("'{}' {}", self, k); }});
    cols.push_back({"metered", [self](const char* k) { return fmt::format("'{}' {} metered", self, k); }});
    if (node)
        cols.push_back({"liftoff", [](const char* k) {
                            return fmt::format("node {} '{}' '{}' {} once", kLiftoffFlags, WASM_BENCH_RUNNER,
                                               WASM_BENCH_KERNELS, k);
                        }});
    for (const Other& o : kOthers)
        if (auto bin = other_binary(o); !bin.empty())
            cols.push_back({o.name, [bin, flag = o.call_flag](const char* k) {
                                return fmt::format("'{}' {} {} '{}'", bin, flag, k, WASM_BENCH_KERNELS);
                            }});

    std::printf("\nwhole process (start, load, compile, one run, exit), ms and x native:\n%-12s %9s", "kernel",
                "native");
    for (const Column& c : cols) std::printf(" %9s %7s", c.label.c_str(), "x");
    std::printf("\n");
    for (const Kernel& k : kernels()) {
        if (!k.compute || k.build != kKernelsBuild) continue;
        auto native = process_ms(fmt::format("'{}' {} native", self, k.name));
        if (!native) {
            std::printf("%-12s failed to run natively as a process\n", k.name);
            continue;
        }
        std::printf("%-12s %9.2f", k.name, *native);
        for (Column& c : cols) {
            auto ms = process_ms(c.command(k.name));
            if (!ms) {
                std::printf(" %9s %7s", "failed", "-");
                continue;
            }
            std::printf(" %9.2f %7.2f", *ms, *ms / *native);
            c.log_sum += std::log(*ms / *native);
            ++c.n;
        }
        std::printf("\n");
    }
    std::printf("geometric mean of whole processes, x native:");
    const char* sep = " ";
    for (const Column& c : cols)
        if (c.n) std::printf("%s%s %.2f", std::exchange(sep, ", "), c.label.c_str(), std::exp(c.log_sum / c.n));
    std::printf("\n");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One export's times, plain and metered in turn in one process, and each
// round's ratio; which of the two goes first alternates, so neither always
// finds the caches as the other left them. With `native`, each round runs
// its native twin first, and `x_native` is plain's time over it. nullopt
// (and a message) when the export is missing, fails or the runs disagree.
struct PairedTimes {
    std::vector<double> plain_ms, metered_ms, ratio, x_native;
};
std::optional<PairedTimes> paired_runs(Engine& plain, Engine& metered, const std::vector<uint8_t>& bytes,
                                       const char* name, int rounds, int (*native)() = nullptr) {
    auto p = Module::compile(plain, bytes);
    auto m = Module::compile(metered, bytes);
    if (!p || !m) {
        std::fprintf(stderr, "wasm_bench: %s: %s\n", name, (p ? m : p).error().text().c_str());
        return std::nullopt;
    }
    Store ps(plain), ms(metered);
    Linker pl(plain), ml(metered);
    auto pi = pl.instantiate(ps, *p);
    auto mi = ml.instantiate(ms, *m);
    auto pf = pi ? pi->get_func(name) : std::nullopt;
    auto mf = mi ? mi->get_func(name) : std::nullopt;
    if (!pf || !mf) {
        std::fprintf(stderr, "wasm_bench: no export %s\n", name);
        return std::nullopt;
    }
    PairedTimes times;
    std::optional<int32_t> sum;
    const auto run = [&](bool is_metered) -> std::optional<double> {
        Store& store = is_metered ? ms : ps;
        if (is_metered) (void)store.set_fuel(UINT64_MAX / 2);
        auto t = Clock::now();
        auto r = (is_metered ? *mf : *pf).call(store, {});
        const double took = ms_since(t);
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", name, r.error().describe_full().c_str());
            return std::nullopt;
        }
        const int32_t got = r->empty() ? 0 : (*r)[0].as_i32();
        if (sum && *sum != got) {
            std::fprintf(stderr, "%s: checksum %d, %d in the run before\n", name, got, *sum);
            return std::nullopt;
        }
        sum = got;
        return took;
    };
    for (int i = 0; i < rounds; ++i) {
        double native_ms = 0;
        if (native) {
            auto t = Clock::now();
            const int32_t got = native();
            native_ms = ms_since(t);
            if (sum && *sum != got) {
                std::fprintf(stderr, "%s: checksum %d natively, %d compiled\n", name, got, *sum);
                return std::nullopt;
            }
        }
        std::optional<double> a, b;
        if (i % 2 == 0) a = run(false), b = a ? run(true) : std::nullopt;
        else b = run(true), a = b ? run(false) : std::nullopt;
        if (!a || !b) return std::nullopt;
        times.plain_ms.push_back(*a);
        times.metered_ms.push_back(*b);
        times.ratio.push_back(*b / *a);
        if (native) times.x_native.push_back(*a / native_ms);
    }
    return times;
}

// One export, plain and metered in turn for `rounds` rounds, or with "host"
// the host-call round trip as many times: medians and minima, so that two
// builds run one after the other in a script compare on a busy machine.
int run_steady(const char* name, int rounds, const char* path) {
    Engine plain;
    Engine metered(Config{.consume_fuel = true, .epoch_interruption = true});
    if (std::string_view(name) == "host") {
        Linker linker(metered);
        (void)linker.func_new("env", "nop", {}, [](Caller&, auto, auto) -> Result<void> { return {}; });
        auto module = Module::compile(metered, kHostCallModule);
        if (!module) return 1;
        Store store(metered);
        (void)store.set_fuel(UINT64_MAX / 2);
        auto inst = linker.instantiate(store, *module);
        if (!inst) return 1;
        auto fn = *inst->get_func("loop");
        const int calls = 200'000;
        std::vector<double> ns;
        for (int i = 0; i < rounds; ++i) {
            auto t = Clock::now();
            (void)fn.call(store, {Value::i32(calls)});
            ns.push_back(ms_since(t) * 1e6 / calls);
        }
        std::printf("host call round trip: median %.2f ns, best %.2f ns\n", median(ns),
                    *std::min_element(ns.begin(), ns.end()));
        return 0;
    }
    auto bytes = read_file(path);
    auto times = paired_runs(plain, metered, bytes, name, rounds);
    if (!times) return 1;
    std::printf("%s: plain median %.3f ms best %.3f, metered median %.3f ms best %.3f, metering %.1f%% "
                "(median of ratios), %.1f%% (of bests)\n",
                name, median(times->plain_ms), *std::ranges::min_element(times->plain_ms), median(times->metered_ms),
                *std::ranges::min_element(times->metered_ms), (median(times->ratio) - 1) * 100,
                (*std::ranges::min_element(times->metered_ms) / *std::ranges::min_element(times->plain_ms) - 1) *
                    100);
    return 0;
}

// The rows of the metering table: every export the benches time (kernels.c's,
// the library kernels' at each level, the numeric kernels inlined).
struct MeteringRow {
    std::string module, name, label;
    int (*native)() = nullptr; // the native twin, where the row has one
};
std::vector<MeteringRow> metering_rows() {
    std::vector<MeteringRow> rows;
    const std::vector<Build> all_builds = builds();
    for (const Kernel& k : kernels()) {
        const Build& build = all_builds[size_t(k.build)];
        rows.push_back({build.path, k.name, row_label(k, build), k.native});
    }
    for (const char* name : wasm_bench::kNumericKernels)
        rows.push_back({WASM_BENCH_NUMERIC, name, name + 4});
    return rows;
}

// Runs one row of the metering table once, plain or metered, inside
// run_row_once alone, so that `valgrind --tool=callgrind
// --toggle-collect='*run_row_once*'` counts the run's instructions and none
// of the compile's: a count that stays the same on a busy machine.
[[gnu::noinline]] auto run_row_once(Func& fn, Store& store) { return fn.call(store, {}); }
int run_counted(const char* label, bool is_metered) {
    const std::vector<MeteringRow> rows = metering_rows();
    const auto row = std::ranges::find(rows, std::string_view(label), &MeteringRow::label);
    if (row == rows.end()) {
        std::fprintf(stderr, "wasm_bench: no row is labelled \"%s\".\n", label);
        return 1;
    }
    Engine engine(Config{.consume_fuel = is_metered, .epoch_interruption = is_metered});
    auto module = Module::compile(engine, read_file(row->module.c_str()));
    if (!module) {
        std::fprintf(stderr, "wasm_bench: %s: %s\n", label, module.error().text().c_str());
        return 1;
    }
    Store store(engine);
    if (is_metered) (void)store.set_fuel(UINT64_MAX / 2);
    auto inst = Linker(engine).instantiate(store, *module);
    auto fn = inst ? inst->get_func(row->name) : std::nullopt;
    if (!fn) {
        std::fprintf(stderr, "wasm_bench: no export %s\n", row->name.c_str());
        return 1;
    }
    // A first run makes what a metered run compiles as it goes (the copy
    // testing every charge) and what the program sets up once, which the
    // timed rounds' fastest runs leave out too.
    auto r = fn->call(store, {});
    if (r) r = run_row_once(*fn, store);
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", label, r.error().describe_full().c_str());
        return 1;
    }
    std::printf("%s: %d\n", label, r->empty() ? 0 : (*r)[0].as_i32());
    return 0;
}

// Each row compiled plain and metered (with epochs, or fuel alone) and run
// in turn `rounds` times, one line a row: the median of the ratios, their
// spread and the ratio of the fastest runs. Names after the rounds keep
// only the rows they name.
int run_metering(int rounds, std::span<char* const> only, bool epochs) {
    Engine plain;
    Engine metered(Config{.consume_fuel = true, .epoch_interruption = epochs});
    const std::vector<MeteringRow> rows = metering_rows();
    // The bests' ratio is the steadier figure on a shared machine: another
    // process's work only ever adds to a run's time.
    std::printf("%-22s %10s %10s | %7s %7s %7s | %7s | %8s\n", "metered over plain", "plain ms", "metered", "median",
                "least", "most", "bests", "plain x native");
    double log_sum = 0, best_log_sum = 0;
    int n = 0;
    std::string loaded;
    std::vector<uint8_t> bytes;
    for (const MeteringRow& row : rows) {
        if (!named(only, row.name, row.label)) continue;
        if (row.module != loaded) bytes = read_file(row.module.c_str()), loaded = row.module;
        auto times = paired_runs(plain, metered, bytes, row.name.c_str(), rounds, row.native);
        if (!times) return 1;
        const double ratio = median(times->ratio);
        const double bests = *std::ranges::min_element(times->metered_ms) / *std::ranges::min_element(times->plain_ms);
        std::printf("%-22s %10.2f %10.2f | %7.3f %7.3f %7.3f | %7.3f | %8s\n", row.label.c_str(),
                    median(times->plain_ms), median(times->metered_ms), ratio, *std::ranges::min_element(times->ratio),
                    *std::ranges::max_element(times->ratio), bests,
                    times->x_native.empty() ? "-" : fmt::format("{:.3f}", median(times->x_native)).c_str());
        std::fflush(stdout);
        log_sum += std::log(ratio), best_log_sum += std::log(bests), ++n;
    }
    if (n)
        std::printf("geometric mean of the %d rows' medians: %.3f, of their bests' ratios: %.3f\n", n,
                    std::exp(log_sum / n), std::exp(best_log_sum / n));
    return 0;
}

// Each kernel row in the interpreter, plain and metered (fuel and epochs),
// beside its native run in the same process as the yardstick: `rounds`
// rounds of the three in turn, which goes first rotating, each engine time
// a ratio to its round's native time. Two builds run one after the other
// compare by those ratios, which a busy machine moves far less than the
// milliseconds. Names after the rounds keep only the rows they name.
int run_interpreter(int rounds, std::span<char* const> only) {
    Engine plain(Config{.tier = Tier::Interpreter});
    Engine metered(Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true});
    struct Side {
        explicit Side(Engine& engine) : store(engine) {}
        Store store;
        std::optional<Func> fn;
    };
    std::printf("%-22s %10s | %10s %8s | %10s %8s %8s\n", "interpreter", "native ms", "plain ms", "x native",
                "metered ms", "x native", "x plain");
    double log_plain = 0, log_metered = 0;
    int n = 0;
    const std::vector<Build> all_builds = builds();
    for (const Kernel& k : kernels()) {
        const Build& build = all_builds[size_t(k.build)];
        const std::string label = row_label(k, build);
        if (!named(only, k.name, label)) continue;
        const std::vector<uint8_t> bytes = read_file(build.path.c_str());
        std::vector<std::unique_ptr<Side>> sides;
        for (Engine* engine : {&plain, &metered}) {
            auto m = Module::compile(*engine, bytes);
            if (!m) {
                std::fprintf(stderr, "wasm_bench: %s: %s\n", build.path.c_str(), m.error().text().c_str());
                return 1;
            }
            auto& side = sides.emplace_back(std::make_unique<Side>(*engine));
            auto inst = Linker(*engine).instantiate(side->store, *m);
            side->fn = inst ? inst->get_func(k.name) : std::nullopt;
            if (!side->fn) {
                std::fprintf(stderr, "wasm_bench: no export %s\n", k.name);
                return 1;
            }
        }
        const int want = k.native();
        // Index 0 natively, 1 plain, 2 metered.
        std::vector<double> ms[3], x_native[2], x_plain;
        for (int round = 0; round < rounds; ++round) {
            double took[3] = {};
            for (int turn = 0; turn < 3; ++turn) {
                const int which = (round + turn) % 3;
                int got = 0;
                auto t = Clock::now();
                if (which == 0) {
                    got = k.native();
                } else {
                    Side& side = *sides[size_t(which - 1)];
                    if (which == 2) (void)side.store.set_fuel(UINT64_MAX / 2);
                    auto r = side.fn->call(side.store, {});
                    if (!r) {
                        std::fprintf(stderr, "%s: %s\n", k.name, r.error().describe_full().c_str());
                        return 1;
                    }
                    got = (*r)[0].as_i32();
                }
                took[which] = ms_since(t);
                if (got != want) {
                    std::fprintf(stderr, "%s: checksum %d, natively %d\n", k.name, got, want);
                    return 1;
                }
            }
            for (int i = 0; i < 3; ++i) ms[i].push_back(took[i]);
            x_native[0].push_back(took[1] / took[0]);
            x_native[1].push_back(took[2] / took[0]);
            x_plain.push_back(took[2] / took[1]);
        }
        const double plain_x = median(x_native[0]), metered_x = median(x_native[1]);
        std::printf("%-22s %10.2f | %10.2f %8.3f | %10.2f %8.3f %8.3f\n", label.c_str(), median(ms[0]),
                    median(ms[1]), plain_x, median(ms[2]), metered_x, median(x_plain));
        std::fflush(stdout);
        log_plain += std::log(plain_x), log_metered += std::log(metered_x), ++n;
    }
    if (n)
        std::printf("geometric mean of the %d rows' medians, x native: plain %.3f, metered %.3f\n", n,
                    std::exp(log_plain / n), std::exp(log_metered / n));
    return 0;
}

// A sampling profiler's cost: fib and sieve with the epoch ticking every
// 10 ms, the callback reading the guest's stack at each tick against the same
// runs with a callback that only continues, interleaved.
void print_epoch_sampling(const Engine& metered, const Module& module) {
    std::jthread ticker([&metered](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            metered.increment_epoch();
        }
    });
    for (const char* name : {"run_fib", "run_sieve"}) {
        Store store(metered);
        auto inst = Linker(metered).instantiate(store, module);
        auto fn = inst ? inst->get_func(name) : std::nullopt;
        if (!fn) return;
        // Runs of some 200 ms each, so that each one sees about 20 ticks.
        auto t0 = Clock::now();
        (void)store.set_fuel(UINT64_MAX / 2);
        if (!fn->call(store, {})) return;
        const int calls = std::max(1, int(200 / std::max(ms_since(t0), 0.01)));
        size_t samples = 0, frames = 0;
        double sampling_ms = 0;
        std::vector<double> empty_ms, sampled_ms, ratio;
        for (int round = 0; round < 11; ++round) {
            for (bool sample : {false, true}) {
                (void)store.set_fuel(UINT64_MAX / 2);
                store.set_epoch_deadline(1);
                if (sample) {
                    store.epoch_deadline_callback([&](Store& s) -> Result<EpochUpdate> {
                        auto t = Clock::now();
                        frames += s.backtrace().size();
                        sampling_ms += ms_since(t);
                        ++samples;
                        return EpochUpdate::continue_for(1);
                    });
                } else {
                    store.epoch_deadline_callback([](Store&) -> Result<EpochUpdate> {
                        return EpochUpdate::continue_for(1);
                    });
                }
                auto t = Clock::now();
                for (int i = 0; i < calls; ++i)
                    if (!fn->call(store, {})) return;
                (sample ? sampled_ms : empty_ms).push_back(ms_since(t));
            }
            ratio.push_back(sampled_ms.back() / empty_ms.back());
        }
        double sampled_total = 0;
        for (double ms : sampled_ms) sampled_total += ms;
        std::printf("epoch sampling every 10 ms (%s): empty callback median %.1f ms, sampling %.1f ms, "
                    "cost %+.2f%% (median of ratios); %zu samples of %.1f frames, %.2f us each, "
                    "%.4f%% of the sampled runs' time\n",
                    name, median(empty_ms), median(sampled_ms), (median(ratio) - 1) * 100, samples,
                    samples ? double(frames) / double(samples) : 0.0,
                    samples ? sampling_ms * 1e3 / double(samples) : 0.0,
                    sampling_ms / std::max(1e-9, sampled_total) * 100);
    }
}

// Geometric means of the compute kernels' ratios to native, over some of
// the table's rows.
struct RatioMeans {
    struct Row {
        double native, ours, metered, interpreted;
        std::optional<double> liftoff;
    };
    double log_ours = 0, log_metered = 0, log_interpreted = 0, log_liftoff = 0;
    int n = 0, n_liftoff = 0;

    void add(const Row& r) {
        log_ours += std::log(r.ours / r.native);
        log_metered += std::log(r.metered / r.native);
        log_interpreted += std::log(r.interpreted / r.native);
        ++n;
        if (r.liftoff) log_liftoff += std::log(*r.liftoff / r.native), ++n_liftoff;
    }
    void print(const std::string& over) const {
        if (!n) return;
        std::printf("geometric mean over %s (%d): ours %.2fx native, metered %.2fx (%.2fx plain), "
                    "interpreter %.2fx, ",
                    over.c_str(), n, std::exp(log_ours / n), std::exp(log_metered / n),
                    std::exp((log_metered - log_ours) / n), std::exp(log_interpreted / n));
        if (n_liftoff) std::printf("node --liftoff %.2fx\n", std::exp(log_liftoff / n_liftoff));
        else std::printf("node --liftoff not run\n");
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string_view(argv[1]) == "steady")
        return run_steady(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 200,
                          argc > 4 ? argv[4] : WASM_BENCH_KERNELS);
    if (argc > 1 && (std::string_view(argv[1]) == "metering" || std::string_view(argv[1]) == "fuel-metering"))
        return run_metering(argc > 2 ? std::max(1, std::atoi(argv[2])) : 11,
                            std::span<char* const>(argv + std::min(argc, 3), argv + argc),
                            std::string_view(argv[1]) == "metering");
    if (argc > 1 && std::string_view(argv[1]) == "interpreter")
        return run_interpreter(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5,
                               std::span<char* const>(argv + std::min(argc, 3), argv + argc));
    if (argc > 1 && std::string_view(argv[1]) == "counted") {
        if (argc > 3) return run_counted(argv[2], std::string_view(argv[3]) == "metered");
        for (const MeteringRow& row : metering_rows()) std::printf("%s\n", row.label.c_str());
        return 0;
    }
    if (argc > 2 && std::string_view(argv[2]) == "native") return run_native(argv[1]);
    if (argc > 2 && std::string_view(argv[1]) == "interpreted")
        return wasm_bench::print_interpreted_functions(argv[2], argc > 3 && std::string_view(argv[3]) == "metered");
    if (argc > 1 && std::string_view(argv[1]) == "sampling") {
        Engine engine(Config{.consume_fuel = true, .epoch_interruption = true});
        auto module = Module::compile(engine, read_file(WASM_BENCH_KERNELS));
        if (!module) return 1;
        print_epoch_sampling(engine, *module);
        return 0;
    }
    if (argc > 1) return run_one(argv[1], argc > 2 && std::string_view(argv[2]) == "metered");
    Engine plain;
    Engine metered(Config{.consume_fuel = true, .epoch_interruption = true});
    // The interpreter as a yardstick of the compiled tier.
    Engine interpreted(Config{.tier = Tier::Interpreter});
    // Each build compiled for each engine, scalar and with -msimd128.
    struct Compiled {
        std::optional<Module> plain, metered, interpreted, simd, simd_metered;
    };
    const std::vector<Build> all_builds = builds();
    std::vector<Compiled> modules(all_builds.size());
    auto compile = [](Engine& engine, const std::string& path, std::optional<Module>& slot) {
        auto m = Module::compile(engine, read_file(path.c_str()));
        if (!m) {
            std::fprintf(stderr, "wasm_bench: %s: %s\n", path.c_str(), m.error().text().c_str());
            return false;
        }
        slot = std::move(*m);
        return true;
    };
    for (size_t b = 0; b < all_builds.size(); ++b) {
        const Build& build = all_builds[b];
        Compiled& c = modules[b];
        if (!compile(plain, build.path, c.plain) || !compile(metered, build.path, c.metered) ||
            !compile(interpreted, build.path, c.interpreted) || !compile(plain, build.simd_path, c.simd) ||
            !compile(metered, build.simd_path, c.simd_metered))
            return 1;
    }
    // Compile speed of each module: the interpreter's preparation alone, then
    // with the machine code after it (the compiled tier's whole compile).
    for (const Build& build : all_builds)
        for (const std::string& path : {build.path, build.simd_path}) {
            std::vector<uint8_t> bytes = read_file(path.c_str());
            std::string file = std::filesystem::path(path).filename().string();
            for (auto [label, engine] : {std::pair{"interpreter", &interpreted}, std::pair{"compiled", &plain}}) {
                double best = 1e300;
                size_t code_bytes = 0;
                std::string taken;
                for (int round = 0; round < 20; ++round) {
                    auto t = Clock::now();
                    auto m = Module::compile(*engine, bytes);
                    best = std::min(best, ms_since(t));
                    if (!m) return 1;
                    code_bytes = m->data()->info.code_bytes();
                    // A function the compiler does not take runs in the interpreter.
                    if (engine == &plain)
                        taken = fmt::format(", {} of {} functions compiled", jit::compiled_count(*m->data()),
                                            m->data()->funcs.size());
                }
                std::printf("compile %-24s (%s): %.2f ms for %zu bytes of function code, %.1f MB/s%s\n", file.c_str(),
                            label, best, code_bytes, double(code_bytes) / (best * 1e3), taken.c_str());
            }
        }
    bool node = std::system("node --version >/dev/null 2>&1") == 0;
    for (const Other& o : kOthers)
        if (!std::filesystem::exists(std::filesystem::path(WASM_BENCH_THIRD_PARTY) / o.name))
            std::printf("%s: skipped, its sources are not in bench/wasm/third_party/%s\n", o.name, o.name);
    if (!node) std::printf("node: skipped, it is not installed\n");

    std::printf("%-22s %9s %9s %9s %9s | %8s %8s %8s %9s | %9s %9s %8s %8s %8s | %9s %8s\n", "kernel", "native ms",
                "ours", "metered", "liftoff", "ours x", "metered", "liftoff", "metering", "simd", "metered", "simd x",
                "metered", "speedup", "interp", "interp x");
    RatioMeans original, all_rows, simd_rows;
    std::vector<std::pair<std::string, RatioMeans>> by_level;
    for (const char* level : wasm_bench::kLibraryLevels) by_level.push_back({level, {}});
    for (const Kernel& k : kernels()) {
        double native = 1e300;
        int want = 0;
        for (int i = 0; i < kNativeRuns; ++i) {
            auto t = Clock::now();
            want = k.native();
            native = std::min(native, ms_since(t));
        }
        const Build& build = all_builds[size_t(k.build)];
        Compiled& m = modules[size_t(k.build)];
        auto ours = engine_ms(plain, *m.plain, k.name, want);
        auto met = engine_ms(metered, *m.metered, k.name, want);
        auto simd = engine_ms(plain, *m.simd, k.name, want);
        auto simd_met = engine_ms(metered, *m.simd_metered, k.name, want);
        auto interp = engine_ms(interpreted, *m.interpreted, k.name, want);
        if (!ours || !met || !simd || !simd_met || !interp) {
            std::fprintf(stderr, "wasm_bench: %s (-%s) failed or disagreed with its native run\n", k.name,
                         build.level);
            return 1;
        }
        std::optional<double> lo;
        if (node && !(lo = node_ms(kLiftoffFlags, build.path, k.name, want))) {
            std::fprintf(stderr, "wasm_bench: %s (-%s) failed or disagreed with its native run in node\n", k.name,
                         build.level);
            return 1;
        }
        std::string label = k.build == kNoBulkBuild ? std::string(k.name) + " (loops)"
                            : k.original            ? std::string(k.name)
                                                    : fmt::format("{} -{}", k.name + 4, build.level);
        std::printf("%-22s %9.2f %9.2f %9.2f %9s | %8.2f %8.2f %8s %8.1f%% | %9.2f %9.2f %8.2f %8.2f %7.2fx | %9.2f %8.2f\n",
                    label.c_str(), native, *ours, *met, lo ? fmt::format("{:.2f}", *lo).c_str() : "-", *ours / native,
                    *met / native, lo ? fmt::format("{:.2f}", *lo / native).c_str() : "-", (*met / *ours - 1) * 100,
                    *simd, *simd_met, *simd / native, *simd_met / native, *ours / *simd, *interp, *interp / native);
        if (!k.compute) continue;
        RatioMeans::Row row{native, *ours, *met, *interp, lo};
        if (k.original) original.add(row);
        all_rows.add(row);
        simd_rows.add(RatioMeans::Row{native, *simd, *simd_met, *interp, lo});
        for (auto& [level, means] : by_level)
            if (level == build.level) means.add(row);
    }
    original.print("the original compute kernels");
    all_rows.print("all compute rows");
    for (const auto& [level, means] : by_level) means.print(fmt::format("the -{} rows", level));
    simd_rows.print("all compute rows built with -msimd128 (the interpreter and liftoff running the scalar builds)");

    // Host-call round trip, metered as kestrins run.
    Linker host_linker(metered);
    (void)host_linker.func_new("env", "nop", {}, [](Caller&, auto, auto) -> Result<void> { return {}; });
    auto hc = Module::compile(metered, kHostCallModule);
    if (!hc) {
        std::fprintf(stderr, "host-call module: %s\n", hc.error().text().c_str());
        return 1;
    }
    {
        Store store(metered);
        (void)store.set_fuel(UINT64_MAX / 2);
        auto inst = host_linker.instantiate(store, *hc);
        const int calls = 2'000'000;
        auto t = Clock::now();
        (void)inst->get_func("loop")->call(store, {Value::i32(calls)});
        std::printf("host call round trip: %.1f ns\n", ms_since(t) * 1e6 / calls);
    }
    // Instantiation of pre-validated modules.
    Linker linker(metered);
    for (auto [label, m, l] :
         {std::tuple{"kernels", &*modules[kKernelsBuild].metered, &linker}, std::tuple{"host-call", &*hc, &host_linker}}) {
        auto pre = l->instantiate_pre(*m);
        const int count = 200;
        auto t = Clock::now();
        for (int i = 0; i < count; ++i) {
            Store store(metered);
            (void)pre->instantiate(store);
        }
        std::printf("instantiate (%s, %zu bytes): %.1f us\n", label, m->info().bytes.size(),
                    ms_since(t) * 1e3 / count);
    }
    print_epoch_sampling(metered, *modules[kKernelsBuild].metered);
    print_whole_process(argv[0], node);
    return 0;
}
