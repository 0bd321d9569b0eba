/*
 * Builds workload engines with different options and checks what their parts share, how limits are
 * clamped, how the epoch ticker keeps time and what each world's linker offers. For the link
 * tests, importing() makes a component with chosen imports, link() compiles it and resolves them,
 * and run_guest() goes on to instantiate it and call its run export. The ticker works on the
 * threads of the shared runtime, so the tests wait for epochs by polling with eventually() instead
 * of sleeping for a set time.
 */
#include "zemlar-workload/engine.hpp"

#include "components.hpp"

#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/run_slots.hpp"
#include "zemlar-workload/run_state.hpp"

#include "base/rt.hpp"
#include "obrixnet-wire/refusal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <latch>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using testing::component;
using testing::core;

// Turns a failed build into an exception with the build's own text, so callers get an engine they
// can use at once. A test that expects the build to fail calls WorkloadEngine::build itself.
std::shared_ptr<WorkloadEngine> build(const EngineOptions& o = EngineOptions::driver(2), const LinkerSeam& seam = {}) {
    auto e = WorkloadEngine::build(o, base::rt::runtime(), seam);
    if (!e) throw std::runtime_error(e.error().text());
    return *e;
}

// Waits, up to 30 s, until `done` holds.
template <class F> bool eventually(F done) {
    // The condition is tried before the clock is looked at, so one that already holds returns
    // without sleeping. Running out of time gives false and is not a failure by itself, which is
    // why callers wrap the call in ASSERT_TRUE.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkloadEngine, DriverOptionsBuildEveryLinkerAndWorldHostOnOneEngine) {
    auto h = build();
    EXPECT_TRUE(h->engine.config().consume_fuel);
    EXPECT_TRUE(h->engine.config().epoch_interruption);
    // The list holds pointers so that the linkers themselves are checked and not copied.
    for (const auto* l :
         {&h->workload_linker, &h->hosted_service_linker, &h->inference_linker, &h->training_linker, &h->machine_linker,
          &h->program_worlds->program_linker, &h->program_worlds->program_par_linker, &h->app_world->app_linker,
          &h->app_world->app_loop_linker, &h->service_worlds->service_linker, &h->service_worlds->service_par_linker})
        EXPECT_EQ(l->engine(), h->engine);
    EXPECT_EQ(h->program_worlds->engine, h->engine);
    // One cache, one count, one share and one QV shell for all three families.
    EXPECT_EQ(h->app_world->component_cache, h->component_cache);
    EXPECT_EQ(h->service_worlds->compile_count, h->compile_count);
    EXPECT_EQ(h->program_worlds->stats, h->stats);
    // These are comparisons of pointers: equal settings in two separate shells would not be
    // enough.
    EXPECT_EQ(h->app_world->qv_shell, h->program_worlds->qv_shell);
    EXPECT_EQ(h->service_worlds->qv_shell, h->program_worlds->qv_shell);
    EXPECT_EQ(h->service_worlds->worker_limits, h->program_worlds->worker_limits);
    EXPECT_EQ(h->service_worlds->host_share, h->host_share);
    EXPECT_EQ(h->program_worlds->qv_shell->limits, (ShellLimits{8, 32, 16}));
    EXPECT_EQ(h->component_cache->limit(), 8u);
    EXPECT_EQ(h->service_probes->limit(), 8u);
    EXPECT_EQ(h->machine_images->limit(), 8u);
    EXPECT_EQ(h->program_worlds->pre_linked_capacity, 8u);
    EXPECT_EQ(h->app_world->pre_linked_capacity, 4u);
    EXPECT_EQ(h->service_worlds->pre_linked_capacity, 8u);
    // Two workers are asked for per call, but the count is capped by the processors present, so
    // the expected value is worked out here and also holds on a computer with a single one.
    EXPECT_EQ(h->worker_limits->per_call, std::min<size_t>(2, hardware_threads()));
    // The driver options leave pooling unset, so no slot object is made at all. A null pointer
    // means no limit here, unlike a pool with a limit of one.
    EXPECT_EQ(h->pool_slots, nullptr);
    EXPECT_EQ(h->run_slots, nullptr); // no run ever waits for a slot
    EXPECT_EQ(*h->compile_count, 0u);
    for (uint64_t c : h->stats->snapshot())
        EXPECT_EQ(c, 0u);
    EXPECT_TRUE(h->host_share->open);
}

TEST(WorkloadEngine, LimitsAndCapacitiesAreClampedAndRaised) {
    // The third argument is the processor count and caps both results: 8 and 8 asked for on 2
    // processors give 2 and 2.
    auto w = WorkerLimits::make(8, 8, 2, nullptr);
    EXPECT_EQ(w->per_call, 2u);
    EXPECT_EQ(w->threads, 2u);
    // A processor count that cannot be told counts as one.
    w = WorkerLimits::make(4, 16, 0, nullptr);
    EXPECT_EQ(w->per_call, 1u);
    EXPECT_EQ(w->threads, 1u);

    EngineOptions zero;
    zero.component_cache_entries = zero.service_probe_entries = zero.machine_image_entries = 0;
    zero.program_pre_entries = zero.app_pre_entries = zero.service_pre_entries = 0;
    // Setting pooling to 0 differs from leaving it unset: it does ask for a pool, whose limit is
    // then raised to one, so both slot objects exist below.
    zero.pooling = 0;
    auto h = build(zero);
    EXPECT_EQ(h->component_cache->limit(), 1u);
    EXPECT_EQ(h->service_probes->limit(), 1u);
    EXPECT_EQ(h->machine_images->limit(), 1u);
    EXPECT_EQ(h->program_worlds->pre_linked->limit(), 1u);
    EXPECT_EQ(h->app_world->pre_linked->limit(), 1u);
    EXPECT_EQ(h->service_worlds->pre_linked->limit(), 1u);
    ASSERT_NE(h->pool_slots, nullptr);
    EXPECT_EQ(h->pool_slots->limit, 1u);
    // The worker limits and the program worlds point at the engine's own slots, so they draw on
    // one count instead of each having a full limit.
    EXPECT_EQ(h->worker_limits->pool_slots, h->pool_slots);
    EXPECT_EQ(h->program_worlds->pool_slots, h->pool_slots);
    ASSERT_NE(h->run_slots, nullptr);
    EXPECT_EQ(h->run_slots->capacity(), 1u);
    EXPECT_EQ(h->run_slots->free_now(), 1u);
}

TEST(WorkloadEngine, PoolLimitsSaturateInsteadOfWrapping) {
    PoolLimits none = PoolLimits::for_instances(0), one = PoolLimits::for_instances(1);
    // Zero instances are treated as one, which gives the same limits and 8 core instances.
    EXPECT_EQ(none.component_instances, one.component_instances);
    EXPECT_EQ(none.core_instances, 8u);
    PoolLimits big = PoolLimits::for_instances(600'000'000);
    // Eight core instances for each of 600,000,000 make 4,800,000,000, which does not fit in 32
    // bits. Wrapping would leave 505,032,704, so the value stops at the largest one instead.
    // Memories and tables, at four each, reach 2,400,000,000 and still fit.
    EXPECT_EQ(big.core_instances, 4'294'967'295u);
    EXPECT_EQ(big.memories, 2'400'000'000u);
    EXPECT_EQ(big.tables, 2'400'000'000u);
    EXPECT_EQ(big.stacks, 600'000'000u);
    // The cast comes before the shift because 4 << 30 is 2^32, one more than 32 bits can hold.
    EXPECT_EQ(big.memory_bytes, uint64_t(4) << 30);
}

TEST(WorkloadEngine, AFailedStepNamesItsWorldAndStartsNoTicker) {
    std::optional<wasm::Engine> failed;
    // Registers get in the service world's kv instance ahead of the build, so the build's own
    // registration of that name fails. The other worlds are left alone, which lets the test check
    // that the error names the right one.
    auto seam = [&](std::string_view world, wasm::canon::Linker& linker) {
        if (world != "service") return;
        // A handle kept from inside the failing build, since the build returns only an error and
        // the epoch has to be read afterwards.
        failed = linker.engine();
        auto kv = linker.instance("obrix:net/kv@0.1.0");
        ASSERT_TRUE(kv);
        ASSERT_TRUE(kv->func("get", {},
                             [](wasm::canon::CallContext&, std::span<wasm::canon::Val>,
                                std::span<wasm::canon::Val>) -> wasm::Result<void> { return {}; }));
    };
    auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime(), seam);
    ASSERT_FALSE(e);
    EXPECT_TRUE(
        e.error().text().starts_with("link obrix:net service imports: register `get` in `obrix:net/kv@0.1.0`: "))
        << e.error().text();
    ASSERT_TRUE(failed);

    // A working engine ticks meanwhile; the failed one never does.
    auto h = build();
    // Three ticks of a working engine show that enough time has passed for a ticker on the failed
    // engine to have moved it. Without this wait an epoch of 0 could simply mean it was read too
    // early.
    ASSERT_TRUE(eventually([&] { return h->engine.epoch() >= 3; }));
    EXPECT_EQ(failed->epoch(), 0u);
}

TEST(EpochTicker, AdvancesOnTheGridAndSkipsTicksItMissed) {
    auto h = build();
    // The ticker has to be running before the workers are held, or the test would measure its
    // start instead of a delay.
    ASSERT_TRUE(eventually([&] { return h->engine.epoch() >= 5; }));

    // Both runtime workers held for 300 ms: once free, the ticker fires once
    // and goes on, instead of making up the thirty ticks it missed.
    std::latch held(3), released(3);
    std::array<std::chrono::steady_clock::time_point, base::rt::kWorkerThreads> ended;
    for (auto& end : ended)
        base::rt::runtime().post([&] {
            held.arrive_and_wait();
            std::this_thread::sleep_for(300ms);
            // Stored before the count down, so this thread can read both times without a race once
            // it is past the latch.
            end = std::chrono::steady_clock::now();
            // Counts down without waiting, so that the worker is free for the ticker at once.
            released.count_down();
        });
    held.arrive_and_wait();
    uint64_t before = h->engine.epoch();
    released.arrive_and_wait();
    // No tick runs before a worker is free. Then the late tick fires once and
    // two follow on the grid, the last 10 ms after the one before it at the
    // earliest; ticks made up in a burst would get there at once.
    auto free = *std::min_element(ended.begin(), ended.end());
    ASSERT_TRUE(eventually([&] { return h->engine.epoch() >= before + 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - free, 10ms);
}

// A component that imports `ifaces` and nothing else, built against `text`.
std::vector<uint8_t> importing(std::vector<std::string> ifaces, std::string_view text = package_text()) {
    wasm::component::wit::Resolve r;
    auto pkg = r.add("obrix-net.wit", text);
    if (!pkg) throw std::runtime_error(pkg.error().text());
    // The probe world sits in a package of its own, so it names each interface by its full path
    // and version.
    std::string world = "package tallowin:links;\nworld probe {\n";
    for (const auto& i : ifaces)
        world += "    import obrix:net/" + i + "@0.1.0;\n";
    world += "}\n";
    auto probe = r.add("probe.wit", world);
    if (!probe) throw std::runtime_error(probe.error().text());
    // The core module is empty and calls nothing. The imports stand only in the component's type,
    // so linking is decided by names and types and no guest code has to run.
    auto bytes = wasm::component::encode_component(r, *r.select_world(*probe, "probe"), wasm::test::wat("(module)"));
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return *bytes;
}

// Compiles on the linker's own engine and resolves the imports without instantiating. Compile
// errors and link errors come back through the same result, so a caller that expects a link error
// has to look at its text.
wasm::Result<wasm::canon::InstancePre> link(const wasm::canon::Linker& linker, const std::vector<uint8_t>& bytes) {
    auto c = wasm::canon::Component::compile(linker.engine(), bytes);
    if (!c) return std::unexpected(c.error());
    return linker.instantiate_pre(*c);
}

TEST(WorldLinkers, EachWorldOffersItsInterfacesAndNoOthers) {
    auto h = build();
    const auto& P = h->program_worlds;
    const auto& S = h->service_worlds;
    // A row that must fail can be read against one that links on the same linker. The machine
    // linker takes refusals with secret-keeper, so in its row with secrets it is secrets that is
    // missing. In the same way program-par takes workers beside other interfaces, so gpu is what
    // stops its first row.
    struct Case {
        const char* linker_name;
        const wasm::canon::Linker* linker;
        std::vector<std::string> imports;
        bool links;
    } cases[] = {
        {"program", &P->program_linker, {"refusals", "kv-typed"}, false},
        {"program", &P->program_linker, {"refusals", "grant"}, false},
        {"program", &P->program_linker, {"gpu", "gpu-lease", "host-info", "trace", "logging"}, true},
        {"program-par", &P->program_par_linker, {"workers", "gpu"}, false},
        {"program-par", &P->program_par_linker, {"workers", "secrets", "refusals", "program-fs"}, true},
        {"service", &h->hosted_service_linker, {"refusals", "kv-typed", "host-info", "grant"}, true},
        {"service", &h->hosted_service_linker, {"logging", "clock", "kv"}, true},
        {"service", &h->hosted_service_linker, {"infer"}, false},
        {"machine", &h->machine_linker, {"workers"}, false},
        {"machine", &h->machine_linker, {"trace"}, false},
        {"machine", &h->machine_linker, {"refusals", "secrets"}, false},
        {"machine", &h->machine_linker, {"refusals", "vault"}, false},
        {"machine", &h->machine_linker, {"refusals", "keeper"}, false},
        {"machine", &h->machine_linker, {"gpu"}, false},
        {"machine", &h->machine_linker, {"refusals", "secret-keeper"}, true},
        {"app-loop", &h->app_world->app_loop_linker, {"app-frames", "app-loop"}, true},
        {"app", &h->app_world->app_linker, {"app-frames", "app-loop"}, false},
        {"inference", &h->inference_linker, {"infer", "logging"}, true},
        {"training", &h->training_linker, {"train", "clock"}, true},
        {"workload", &h->workload_linker, {"kv"}, false},
        // A guest that only uses http's types finds the empty instance.
        {"service", &h->hosted_service_linker, {"http"}, true},
        {"machine", &h->machine_linker, {"http"}, true},
        {"vortel-service", &S->service_linker, {"http"}, true},
        {"vortel-service-par", &S->service_par_linker, {"http", "workers"}, true},
        {"workload", &h->workload_linker, {"http"}, false},
        {"program", &P->program_linker, {"http"}, false},
    };
    for (const auto& c : cases) {
        std::string what = std::string(c.linker_name) + " importing";
        for (const auto& i : c.imports)
            what += " " + i;
        auto pre = link(*c.linker, importing(c.imports));
        EXPECT_EQ(pre.has_value(), c.links) << what << (pre ? "" : ": " + pre.error().text());
        if (!pre && !c.links) {
            // The failure has to be a missing import. A component that did not compile would also
            // fail to link, but for the wrong reason.
            EXPECT_NE(pre.error().text().find("was not found in the linker"), std::string::npos) << pre.error().text();
        }
    }

    // The app-loop instance holds exactly `present`.
    std::string text(package_text());
    // Renames the one function in the package text, where "present" has the seven letters
    // replaced. The guest then asks for an app-loop instance that exists by name but has no
    // redraw, and the error has to name that function.
    auto at = text.find("present: func(frame: app-frame) -> tick;");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "redraw");
    auto other = link(h->app_world->app_loop_linker, importing({"app-frames", "app-loop"}, text));
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().text().find("redraw"), std::string::npos) << other.error().text();
}

TEST(WorldLinkers, AGuestForANewerExecutorIsToldSo) {
    auto h = build();
    // The plain program linker does not offer workers, so it plays the part of an executor older
    // than the guest.
    auto pre = link(h->program_worlds->program_linker, importing({"workers"}));
    ASSERT_FALSE(pre);
    std::string runtime_text = chain_text(pre.error());
    EXPECT_EQ(runtime_text, "component imports instance `obrix:net/workers@0.1.0`, but a matching implementation was "
                            "not found in the linker");
    // The sentence for the user comes first and the linker's own text is kept in parentheses at
    // the end, so the technical cause is not lost.
    EXPECT_EQ(
        explain_link_error(runtime_text),
        "executor_too_old: this machine's system needs a newer version of the computer's app \u2014 it asks for "
        "`obrix:net/workers@0.1.0`, which this executor (0.8.25) does not have. Update the app on this computer and "
        "the machine will come up. (" +
            runtime_text + ")");
}

TEST(WorldLinkers, ExplainLinkErrorRewritesOnlyAMissingInstance) {
    // Only a complete sentence about a missing instance is rewritten. A missing function, a name
    // without its closing backquote and a type mismatch stay as they are. If the text holds two
    // such sentences, the first instance is the one named, and the whole text still follows in
    // parentheses.
    struct Case {
        std::string text;
        std::string names; // the interface named in the sentence; empty: unchanged
    } cases[] = {
        {"", ""},
        {"component imports function `log`, but a matching implementation was not found in the linker", ""},
        {"component imports instance `obrix:net/kv@0.1.0, but a matching implementation was not found in the linker",
         ""},
        {"type-checking export func `handle`: expected u16, found u32", ""},
        {"component imports instance `a:b/c@1.0.0`, but a matching implementation was not found in the linker: "
         "component imports instance `d:e/f@1.0.0`, but a matching implementation was not found in the linker",
         "a:b/c@1.0.0"},
    };
    for (const auto& c : cases) {
        std::string out = explain_link_error(c.text);
        if (c.names.empty()) {
            EXPECT_EQ(out, c.text);
        } else {
            EXPECT_TRUE(out.starts_with("executor_too_old: ")) << out;
            EXPECT_NE(out.find("it asks for `" + c.names + "`, which"), std::string::npos) << out;
            EXPECT_TRUE(out.ends_with("(" + c.text + ")")) << out;
        }
    }
}

// Runs a guest's `run` on `linker` and answers what it returned.
template <class State = RunHost>
wasm::Result<wasm::canon::Val> run_guest(const wasm::canon::Linker& linker, const std::vector<uint8_t>& bytes) {
    auto pre = link(linker, bytes);
    if (!pre) return std::unexpected(pre.error());
    // The store carries a default-made State that the host functions work on, so State has to be
    // the type the linker was set up for: RunHost for the hosted service linker, GuestState for
    // the program linker.
    wasm::Store store(linker.engine(), std::any(std::in_place_type<State>));
    // The engine counts fuel and interrupts by epoch, so the store is given an allowance of both.
    // At 10 ms a tick, a million epochs last 10,000 seconds, so a guest this short is not
    // interrupted.
    if (auto ok = store.set_fuel(1'000'000); !ok) return std::unexpected(ok.error());
    store.set_epoch_deadline(1'000'000);
    auto inst = pre->instantiate(store);
    if (!inst) return std::unexpected(inst.error());
    auto f = inst->func(store, "run");
    if (!f) return std::unexpected(f.error());
    return f->call(store, {});
}

TEST(WorldLinkers, StandInsRefuseWithTheirInterfacesSentenceInsteadOfTrapping) {
    auto h = build();
    // Each guest hands the host's answer back as its own.
    auto mail = component("mail-ack",
                          core(R"(
  (func (export "run") (result i32) (call $ack (i32.const 0) (i32.const 0) (i32.const 128)) (i32.const 128)))",
                               R"((import "obrix:net/mail@0.1.0" "ack" (func $ack (param i32 i32 i32))))"),
                          R"(
world mail-ack {
    import obrix:net/mail@0.1.0;
    export run: func() -> result<_, string>;
})");
    auto out = run_guest(h->hosted_service_linker, mail);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out,
              wasm::canon::Val::err(wasm::canon::Val::string("mail_unreachable: this run has no mailbox on obrixnet")))
        << out->render();

    // The same round trip with a typed error. The world takes refusal from the refusals interface,
    // so the guest's result has the layout the host writes at 128.
    auto typed = component("kv-delete",
                           core(R"(
  (func (export "run") (result i32) (call $delete (i32.const 0) (i32.const 0) (i32.const 128)) (i32.const 128)))",
                                R"((import "obrix:net/kv-typed@0.1.0" "delete" (func $delete (param i32 i32 i32))))"),
                           R"(
world kv-delete {
    use obrix:net/refusals@0.1.0.{refusal};
    import obrix:net/kv-typed@0.1.0;
    export run: func() -> result<_, refusal>;
})");
    out = run_guest(h->hosted_service_linker, typed);
    ASSERT_TRUE(out) << out.error().text();
    using wasm::canon::Val;
    // A typed refusal is a record of kind, code and sentence in that order, and the kind is
    // compared by its number in the enum.
    EXPECT_EQ(*out, Val::err(Val::record({Val::enum_(uint32_t(obrixnet::RefusalKind::Io)), Val::string("kv_io"),
                                          Val::string("no kv namespace attached to this run")})))
        << out->render();

    // names takes no argument, so the address for the answer is its only core parameter.
    auto secrets = component("secret-names",
                             core(R"(
  (func (export "run") (result i32) (call $names (i32.const 128)) (i32.const 128)))",
                                  R"((import "obrix:net/secrets@0.1.0" "names" (func $names (param i32))))"),
                             R"(
world secret-names {
    use obrix:net/refusals@0.1.0.{refusal};
    import obrix:net/secrets@0.1.0;
    export run: func() -> result<list<string>, refusal>;
})");
    // A program on a host without a secret store is refused, not trapped.
    out = run_guest<GuestState>(h->program_worlds->program_linker, secrets);
    ASSERT_TRUE(out) << out.error().text();
    // Only the sentence is looked for in the rendered value, so this check leaves the refusal's
    // other fields open.
    EXPECT_NE(out->render().find("this computer keeps no secrets for programs"), std::string::npos) << out->render();
}

} // namespace
} // namespace zemlar_workload
