// The costs of calling into a kestrin, each beside its yardstick in the same run:
// - an empty oa_frame through call_guest (fuel, deadline, epoch deadline, the
//   ticker bracket, number conversion) against the same export called bare
//   through libs/wasm (aim: at most 2x);
// - a start through instantiate from the pre-linked module against a bare
//   store and InstancePre::instantiate, and against linking again per start
//   (aim: no linking per start);
// - write_payload of 64 KiB (an oa_alloc call and one copy) against a bare memcpy;
// - how far past its 250 ms budget an endless call runs before it is ended,
//   and how soon after a stop request.

#include "bench_helpers.hpp"
#include "kestrin-runtime/build.hpp"
#include "kestrin-runtime/call.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/linker.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kestrin_runtime;

using kestrin_bench::seconds;

// Makes a temporary directory for this one build. The module's bytes are read into the returned
// vector before `dir` goes out of scope, so the result doesn't depend on the directory. A text
// that doesn't build ends the run inside the shared helper, so callers check nothing.
std::vector<std::uint8_t> wat(const std::string& text) {
    const testing_support::TempDir dir("kestrin-calls-bench");
    return kestrin_bench::wat(dir, text);
}

// Gives the fastest round in seconds for the whole of `run`. Callers loop inside `run` and divide
// by their own count, so a round of 0.5 s over 5,000 starts is 100 us a start.
template <class F> double best_of(int rounds, F run) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i)
        best = std::min(best, seconds(run));
    return best;
}

// As it never returns, callers may dereference a result straight after `if (!x) give_up(...)`. The
// exit skips the destructors of the callers' locals.
[[noreturn]] void give_up(const std::string& why) {
    fmt::print(stderr, "{}\n", why);
    std::exit(1);
}

// Each export isolates one cost: oa_frame is empty, so its time is all calling; oa_wheel branches
// to its own loop head and can only be ended from outside; oa_alloc hands out offset 1024 every
// time, so repeated writes land on the same bytes. A 64 KiB payload there ends at 1024 + 65,536 =
// 66,560, well inside the 4 pages (262,144 bytes). The imports give linking something to resolve.
constexpr const char* kGuest = R"((module
    (import "host" "log" (func (param i32 i32)))
    (import "host" "epoch_ms" (func (result f64)))
    (import "host" "now_ms" (func (result f64)))
    (memory (export "memory") 4)
    (global $heap (mut i32) (i32.const 1024))
    (func (export "oa_init") (param i32 i32 f32 i32))
    (func (export "oa_frame") (param f64))
    (func (export "oa_wheel") (param f64 f64) (loop br 0))
    (func (export "oa_alloc") (param i32) (result i32) (i32.const 1024))))";

// Takes the bytes over and keeps them behind a shared pointer to const. The manifest is parsed
// from JSON, and a refusal ends the run before the bundle is filled.
Bundle bundle_of(std::vector<std::uint8_t> bytes) {
    Bundle b;
    auto manifest =
        Manifest::from_json(R"({"slug":"bench","version":"1.0.0","title":"Bench","limits":{"maxFuel":100}})");
    if (!manifest) give_up(manifest.error().message);
    b.manifest = *manifest;
    b.module = std::make_shared<const Bytes>(std::move(bytes));
    return b;
}

InstanceInputs inputs() {
    InstanceInputs in;
    in.clock = std::make_shared<SystemClock>();
    return in;
}

// Moves the live instance out to the caller, who owns it. A caller that drops the result, as the
// start benchmark does, also pays for tearing the instance down.
LiveInstance started(Runtime& rt, const PreparedBuild& build, const Bundle& bundle) {
    auto live = instantiate(rt, inputs(), build, bundle);
    if (!live) give_up(live.error().error.sentence);
    return std::move(*live);
}

// Both sides call the same export of one live instance, so memory, store and compiled code are
// identical and the difference is what call_guest adds around the call.
void compare_frames(Runtime& rt, const PreparedBuild& build, const Bundle& bundle) {
    constexpr int kCalls = 1'000'000;
    LiveInstance live = started(rt, build, bundle);
    const std::array<double, 1> ms{16.7};
    const wasm::Func bare = live.exports[std::size_t(GuestExport::OaFrame)];
    const std::array<wasm::Value, 1> arg{wasm::Value::f64(16.7)};
    // Rounds alternate so both see the same machine load.
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 7; ++round) {
        // Each side keeps its own minimum over the rounds, so a round slowed by other work on the
        // machine drops out.
        ours = std::min(ours, seconds([&] {
                            for (int i = 0; i < kCalls; ++i)
                                (void)call_guest(live, GuestExport::OaFrame, ms);
                        }));
        // The same export with the budget set once: no deadline, epoch deadline or ticker per call.
        (void)live.store->set_fuel(std::uint64_t(1) << 62);
        // Set again each round, because call_guest has run on this same store in between. The
        // values are far beyond what a million empty calls use, so neither limit ends the bare
        // loop.
        live.store->set_epoch_deadline(std::uint64_t(1) << 40);
        theirs = std::min(theirs, seconds([&] {
                              for (int i = 0; i < kCalls; ++i)
                                  (void)bare.call(*live.store, arg);
                          }));
    }
    fmt::print("\nAn empty oa_frame, best of 7 rounds of {} calls\n", kCalls);
    // Seconds for a million calls become nanoseconds for one: 0.05 s / 1,000,000 * 1e9 = 50 ns.
    fmt::print("  call_guest (budget, deadline, ticker)  {:7.1f} ns/call\n", ours / kCalls * 1e9);
    fmt::print("  bare wasm::Func::call                  {:7.1f} ns/call\n", theirs / kCalls * 1e9);
    fmt::print("  ratio {:.2f}x (aim: at most 2x)\n", ours / theirs);
}

// Times three ways to a fresh instance. Each loop drops its store or live instance before the next
// start, so teardown counts in all three. `module` is needed only by the relinking loop; the other
// two start from the prepared build.
void compare_starts(Runtime& rt, const PreparedBuild& build, const Bundle& bundle, const wasm::Module& module) {
    constexpr int kStarts = 5'000;
    auto engine = rt.engine(EngineKind::Compiled);
    if (!engine) give_up(engine.error().message);
    const double ours = best_of(3, [&] {
        for (int i = 0; i < kStarts; ++i)
            (void)started(rt, build, bundle);
    });
    // A new store for every start, as in the other loops, but the imports were resolved beforehand
    // in `build->pre`.
    const double bare = best_of(3, [&] {
        for (int i = 0; i < kStarts; ++i) {
            wasm::Store store(*engine);
            (void)build->pre.instantiate(store);
        }
    });
    // Differs from the bare loop by the link call and by instantiating through the linker, which
    // is why the last ratio divides by `bare` and not by `ours`.
    const double relinked = best_of(3, [&] {
        for (int i = 0; i < kStarts; ++i) {
            auto linker = Linker::link(*engine, module, "tallowin");
            wasm::Store store(*engine);
            (void)linker->instantiate(store, module);
        }
    });
    fmt::print("\nStarting a guest, best of 3 rounds of {} starts\n", kStarts);
    fmt::print("  instantiate (store, HostState, limiter, oa_init)  {:7.2f} us\n", ours / kStarts * 1e6);
    fmt::print("  bare store + InstancePre::instantiate              {:7.2f} us\n", bare / kStarts * 1e6);
    fmt::print("  linking again per start                           {:7.2f} us\n", relinked / kStarts * 1e6);
    fmt::print("  ratio {:.2f}x against the bare start; linking per start would cost {:.2f}x\n", ours / bare,
               relinked / bare);
}

void compare_payloads(Runtime& rt, const PreparedBuild& build, const Bundle& bundle) {
    constexpr int kWrites = 20'000;
    LiveInstance live = started(rt, build, bundle);
    const std::vector<std::uint8_t> payload(64 * 1024, 0x5A);
    // One instance takes all the writes: the guest's oa_alloc returns the same offset each time,
    // so its memory doesn't fill up over the 20,000 writes.
    const double ours = best_of(5, [&] {
        for (int i = 0; i < kWrites; ++i)
            (void)write_payload(live, payload);
    });
    // The extra 1024 bytes leave room for the shifting start below: the largest offset is 1023,
    // and 1023 + 65,536 = 66,559 still fits in 66,560.
    std::vector<std::uint8_t> target(payload.size() + 1024);
    const double copy = best_of(5, [&] {
        for (int i = 0; i < kWrites; ++i) {
            // The start moves by one byte per write and wraps after 1024, so the copy isn't
            // measured at a single alignment. The empty asm tells the compiler that the target's
            // memory may be read, which keeps it from dropping copies nobody looks at.
            std::memcpy(target.data() + (i & 1023), payload.data(), payload.size());
            asm volatile("" : : "r"(target.data()) : "memory");
        }
    });
    fmt::print("\nwrite_payload of 64 KiB, best of 5 rounds of {}\n", kWrites);
    fmt::print("  write_payload (oa_alloc call + copy)  {:7.2f} us\n", ours / kWrites * 1e6);
    fmt::print("  bare memcpy                           {:7.2f} us\n", copy / kWrites * 1e6);
    fmt::print("  ratio {:.2f}x\n", ours / copy);
}

// Subtracts the instance's own call budget from the measured time, so a call that returns after
// 256 ms under a budget of 250 ms counts as 6 ms over.
void measure_overrun(Runtime& rt, const PreparedBuild& build, const Bundle& bundle) {
    LiveInstance live = started(rt, build, bundle);
    double worst = 0;
    double sum = 0;
    constexpr int kRuns = 5;
    const std::array<double, 2> numbers{0, 0};
    for (int i = 0; i < kRuns; ++i) {
        const double took = seconds([&] { (void)call_guest(live, GuestExport::OaWheel, numbers); }) * 1e3;
        const double over = took - double(live.budget.call_time_ms);
        worst = std::max(worst, over);
        sum += over;
    }
    fmt::print("\nAn endless oa_wheel under a {} ms budget, {} runs\n", live.budget.call_time_ms, kRuns);
    fmt::print("  past the budget: {:.2f} ms on average, {:.2f} ms at worst (aim: within one 10 ms tick)\n",
               sum / kRuns, worst);
}

// From the stop request to the guest call's return, for a guest whose clock
// would let it run on for the rest of its budget.
void measure_stop(Runtime& rt, const PreparedBuild& build, const Bundle& bundle) {
    // A new instance for each run, since the stop flag is handed over at instantiation and stays
    // set once raised.
    constexpr int kRuns = 5;
    double worst = 0;
    double sum = 0;
    const std::array<double, 2> numbers{0, 0};
    for (int i = 0; i < kRuns; ++i) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        InstanceInputs in = inputs();
        in.stop = stop;
        auto live = instantiate(rt, in, build, bundle);
        if (!live) give_up(live.error().error.sentence);
        std::chrono::steady_clock::time_point asked;
        // Waits until the ticker reports a call in progress, so the delay counts from inside the
        // guest call and not from the thread's start. The delays run from 50 to 58 ms, far short
        // of the 250 ms budget, so it is the stop that ends the call.
        std::thread stopper([&] {
            while (rt.ticker().active_calls() == 0)
                std::this_thread::yield();
            // Each run asks at another point of the 10 ms tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + 2 * i));
            // Taken before the flag is raised, so the result covers the whole way from request to
            // return.
            asked = std::chrono::steady_clock::now();
            stop->store(true);
        });
        (void)call_guest(*live, GuestExport::OaWheel, numbers);
        // Read before the join, which would otherwise add the thread's exit to the time. `asked`
        // may be read only after the join: it is a plain variable, and the join is what orders the
        // other thread's write before this read.
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        const double ms = std::chrono::duration<double, std::milli>(ended - asked).count();
        worst = std::max(worst, ms);
        sum += ms;
    }
    fmt::print("\nA stop asked during an endless oa_wheel, {} runs\n", kRuns);
    fmt::print("  the call ended {:.2f} ms after the request on average, {:.2f} ms at worst (aim: within 10 ms)\n",
               sum / kRuns, worst);
}

} // namespace

int main() {
    Runtime rt;
    const Bundle bundle = bundle_of(wat(kGuest));
    auto build = build_module(rt, false, bundle);
    if (!build) give_up(build.error().message);
    // The prepared build serves the other measurements; linking again per start needs the module
    // itself, so it is loaded here from the same bytes.
    auto module = rt.load_or_compile(false, std::nullopt, *bundle.module);
    if (!module) give_up(module.error().message);
    compare_frames(rt, *build, bundle);
    compare_starts(rt, *build, bundle, *module);
    compare_payloads(rt, *build, bundle);
    measure_overrun(rt, *build, bundle);
    measure_stop(rt, *build, bundle);
    return 0;
}
