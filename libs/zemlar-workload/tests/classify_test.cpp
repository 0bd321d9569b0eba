/*
 * Feeds component bytes to a workload engine and checks how it tells machines from hosted
 * services, what each refusal says and what its caches keep. The tests build small guests, pass
 * them to classify_image, ServiceHost::load or MachineImage::prepare, and then read the error
 * text, the counters in `stats` or the recency lists. Counter checks take a baseline or rely on
 * the fixture's new engine, so the order of calls inside a test matters. The last test
 * instantiates guests directly and watches values pass between host and guest memory.
 */
#include "zemlar-workload/classify.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/machine_image.hpp"
#include "zemlar-workload/run_state.hpp"

#include "components.hpp"
#include "guests.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zemlar_workload {
namespace {

using testing::component;
using testing::core;
using wasm::canon::Val;

// Throws when the file cannot be opened, so a lost fixture shows up under its own path and not as
// empty bytes that fail to compile.
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error(p.string() + " is missing");
    return {std::istreambuf_iterator<char>(f), {}};
}

// The component model's async fixture: it validates only with the async feature.
std::vector<uint8_t> streaming() {
    return read_file(testing::source_dir() / "libs/wasm/component/tests/fixtures/async.wasm");
}

// A valid component that exports only `run`, so the search for `handle` is what fails.
std::vector<uint8_t> neither() { return component("neither", core(R"((func (export "run")))")); }

// Here `handle` exists under the right name with the wrong type. The core function stores its two
// arguments at 64 and 68 and returns 64, the way the canonical ABI hands back a pointer and
// length, so the component itself is valid and only the type check of the export can refuse it.
std::vector<uint8_t> bad_handle() {
    return component("bad-handle", core(R"(
  (func (export "handle") (param i32 i32) (result i32)
    (i32.store (i32.const 64) (local.get 0))
    (i32.store (i32.const 68) (local.get 1))
    (i32.const 64)))"));
}

// `bytes` with a custom section that makes them another image of the same machine.
std::vector<uint8_t> variant(std::vector<uint8_t> bytes, uint8_t n) {
    // Section id 0, then size 4, which covers the name length 2, the name `id` and the payload
    // byte `n`. Custom sections do not change what a module does, but the byte changes the digest
    // that the caches list.
    bytes.insert(bytes.end(), {0x00, 0x04, 0x02, 'i', 'd', n});
    return bytes;
}

// GoogleTest constructs the fixture anew for each test, so no test sees the cache entries another
// test left in its engine.
class Probe : public ::testing::Test {
  protected:
    void SetUp() override { h = make(EngineOptions::driver(2)); }
    // Throws on failure because the ASSERT macros cannot be used in a function that returns a
    // value. It is static and takes options so that a test can build a second engine beside `h`.
    static std::shared_ptr<WorkloadEngine> make(const EngineOptions& o) {
        auto e = WorkloadEngine::build(o, base::rt::runtime());
        if (!e) throw std::runtime_error(e.error().text());
        return *e;
    }
    uint64_t stat(size_t c) const { return h->stats->get(c); }
    std::shared_ptr<WorkloadEngine> h;
};

TEST_F(Probe, ClassifyTellsMachinesFromHostedServicesOrSaysWhyNeither) {
    // A string literal in `answer` selects the std::string alternative, since variant's converting
    // constructor does not accept a pointer as a bool.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::variant<bool, std::string> answer; // a flag, or the start of the failure
    } cases[] = {
        {"machine", testing::machine(), true},
        {"service", testing::service(), false},
        {"both", testing::both(), true},
        {"neither", neither(), "invalid component: no export `handle` found"},
        {"handle mistyped", bad_handle(), "invalid component: type-checking export func `handle`: "},
        {"not a component", {1, 2, 3}, "invalid component: "},
    };
    for (const auto& c : cases) {
        auto out = classify_image(*h, c.bytes);
        if (const bool* want = std::get_if<bool>(&c.answer)) {
            ASSERT_TRUE(out) << c.what << ": " << out.error().text();
            EXPECT_EQ(*out, *want) << c.what;
        } else {
            ASSERT_FALSE(out) << c.what;
            const std::string& start = std::get<std::string>(c.answer);
            EXPECT_TRUE(out.error().text().starts_with(start)) << c.what << ": " << out.error().text();
            // This message is complete, so it must match to the end. The other two are prefixes
            // followed by detail about the bytes.
            if (start == "invalid component: no export `handle` found") {
                EXPECT_EQ(out.error().text(), start);
            }
        }
    }
}

TEST_F(Probe, BytesThatAreNoComponentAreCompiledOncePerCheck) {
    const std::vector<uint8_t> junk = {1, 2, 3};
    auto direct = compile_component(*h, junk);
    // Two results are nested here: the outer one succeeds while the inner `component` holds the
    // compile failure.
    ASSERT_TRUE(direct && !direct->component);
    uint64_t misses = stat(EngineStats::ComponentMisses);
    auto out = classify_image(*h, junk);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "invalid component: " + chain_text(direct->component.error()));
    // The baseline was read after the direct compile, yet the same bytes miss twice more: a failed
    // compile is not served from the cache, and classification tries the bytes once as a machine
    // and once as a service.
    EXPECT_EQ(stat(EngineStats::ComponentMisses) - misses, 2u);
}

TEST_F(Probe, StreamingServicesAreRefusedBeforeAnythingIsCompiled) {
    auto bytes = streaming();
    EXPECT_TRUE(needs_async_engine(bytes));
    EXPECT_FALSE(needs_async_engine(testing::service()));
    // Bytes that cannot be read as a component answer false, which leaves them to the ordinary
    // compile error.
    EXPECT_FALSE(needs_async_engine(std::vector<uint8_t>{1, 2, 3}));
    auto out = classify_image(*h, bytes);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "invalid component: streams_unavailable: this computer's app does not run streaming "
                                  "services; update the app, or turn streaming on in its settings");
    // Neither a hit nor a miss was counted, so the refusal came before the component cache was
    // consulted. This must be read before the load below.
    EXPECT_EQ(stat(EngineStats::ComponentMisses) + stat(EngineStats::ComponentHits), 0u);

    // The same bytes get a different message here, because a direct load speaks about placement
    // and not about the app's settings.
    auto load = ServiceHost::load(*h, bytes);
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().text(), "invalid component: this component is a streaming service (it exports an async "
                                   "`serve`); place it as a service on a computer that runs streaming services");
}

TEST_F(Probe, ServiceLoadRefusesAMachineAndKeepsTheLinkedService) {
    auto both = ServiceHost::load(*h, testing::both());
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().text(),
              "invalid component: this component is a `machine` (it exports boot/exchange); place it "
              "as a machine, not a service");
    // A machine of the full world imports what no hosted service has.
    auto machine = ServiceHost::load(*h, testing::machine());
    ASSERT_FALSE(machine);
    EXPECT_TRUE(machine.error().text().starts_with("invalid component: executor_too_old: ")) << machine.error().text();

    auto service = testing::service();
    ASSERT_TRUE(ServiceHost::load(*h, service));
    // The machine was linked as a service before its machine check refused it.
    EXPECT_EQ(h->service_probes->order(), (std::vector<Digest>{base::sha256(service), base::sha256(testing::both())}));
}

TEST_F(Probe, AServiceClassifiedTwiceIsFoundInBothCaches) {
    auto service = testing::service();
    ASSERT_EQ(classify_image(*h, service), false);
    // The first call filled the caches, so the differences between the two snapshots belong to the
    // second call alone.
    auto before = h->stats->snapshot();
    ASSERT_EQ(classify_image(*h, service), false);
    auto after = h->stats->snapshot();
    EXPECT_EQ(after[EngineStats::ServiceProbeHits] - before[EngineStats::ServiceProbeHits], 1u);
    EXPECT_EQ(after[EngineStats::ServiceProbeMisses] - before[EngineStats::ServiceProbeMisses], 0u);
    // The machine check of classify and the one of the load each miss.
    EXPECT_EQ(after[EngineStats::MachineImageMisses] - before[EngineStats::MachineImageMisses], 2u);
    // A service never becomes a machine image, so those lookups miss every time, but the compiled
    // component behind them is reused.
    EXPECT_EQ(after[EngineStats::ComponentMisses] - before[EngineStats::ComponentMisses], 0u);
}

TEST_F(Probe, MachineImagesAreKeptMostRecentlyUsedFirst) {
    auto base = testing::both();
    auto A = variant(base, 'A'), B = variant(base, 'B'), C = variant(base, 'C');
    auto first = MachineImage::prepare(*h, A);
    ASSERT_TRUE(first) << first.error().text();
    auto again = MachineImage::prepare(*h, A);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pre.data(), first->pre.data()); // linked once, shared
    EXPECT_EQ(stat(EngineStats::MachineImageMisses), 1u);
    EXPECT_EQ(stat(EngineStats::MachineImageHits), 1u);
    ASSERT_TRUE(MachineImage::prepare(*h, B));
    ASSERT_TRUE(MachineImage::prepare(*h, C));
    ASSERT_TRUE(MachineImage::prepare(*h, A));
    // Preparing A, A, B, C, A gives A, then B A, then C B A, and the last hit moves A to the
    // front: A C B.
    EXPECT_EQ(h->machine_images->order(), (std::vector<Digest>{base::sha256(A), base::sha256(C), base::sha256(B)}));

    // Nine images through a list of eight: the first is linked again.
    for (uint8_t i = 0; i < 9; ++i)
        ASSERT_TRUE(MachineImage::prepare(*h, variant(base, uint8_t('0' + i))));
    // A, C and B still count towards the eight. Images '0' to '4' fill the list, '5' pushes out B,
    // '6' C, '7' A, and '8' pushes out '0', leaving '8' down to '1'.
    EXPECT_EQ(h->machine_images->size(), 8u);
    uint64_t misses = stat(EngineStats::MachineImageMisses);
    ASSERT_TRUE(MachineImage::prepare(*h, variant(base, '0')));
    EXPECT_EQ(stat(EngineStats::MachineImageMisses), misses + 1);

    auto one = make([] {
        EngineOptions o = EngineOptions::driver(2);
        o.machine_image_entries = 0;
        return o;
    }());
    // A setting of zero entries still keeps the latest image, so B replaces A.
    ASSERT_TRUE(MachineImage::prepare(*one, A));
    ASSERT_TRUE(MachineImage::prepare(*one, B));
    EXPECT_EQ(one->machine_images->order(), std::vector<Digest>{base::sha256(B)});
}

TEST_F(Probe, MachineExportsAreCheckedInOrder) {
    // The service does have `handle`, but `boot` is looked for first and its absence ends the
    // check.
    auto service = MachineImage::prepare(*h, testing::service());
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error().text(), "invalid component: no export `boot` found");
    // Only the types matter, as neither function is run. Under the canonical ABI `list<u8>`
    // flattens to two i32, `u64` to an i64 and each `u16` to an i32, which gives `exchange` its
    // five parameters; both results are returned as addresses in memory.
    auto no_handle = component("no-handle", core(R"(
  (func (export "boot") (param i32 i32) (result i32) (i32.const 16))
  (func (export "exchange") (param i32 i32 i64 i32 i32) (result i32) (i32.const 32)))"),
                               R"(
world no-handle {
    record frame {
        output: list<u8>,
        cursor: u64,
        wake-ms: u64,
    }
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
})");
    auto out = MachineImage::prepare(*h, no_handle);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "invalid component: no export `handle` found");
    // Both preparations failed, and a failure leaves no entry behind.
    EXPECT_EQ(h->machine_images->size(), 0u);
}

// A store for a job run with room to run.
struct JobStore {
    // The limits are generous so that a failing call fails for the reason under test and not for
    // want of fuel or time. EXPECT is used because ASSERT cannot appear in a constructor.
    explicit JobStore(const wasm::Engine& e) : store(e, RunHost{}) {
        EXPECT_TRUE(store.set_fuel(10'000'000));
        store.set_epoch_deadline(1'000'000);
    }
    wasm::Store store;
};

TEST_F(Probe, ValuesCrossTheBoundaryByTheCanonicalAbi) {
    // An empty model list still asks the guest's allocator, for zero bytes.
    auto models =
        component("list-models", core(R"(
  (func (export "run") (result i32) (call $list (i32.const 128)) (global.get $asked)))",
                                      R"((import "obrix:net/infer@0.1.0" "list-models" (func $list (param i32))))"));
    auto c = wasm::canon::Component::compile(h->engine, models);
    ASSERT_TRUE(c) << c.error().text();
    auto pre = h->inference_linker.instantiate_pre(*c);
    ASSERT_TRUE(pre) << pre.error().text();
    {
        JobStore s(h->engine);
        auto inst = pre->instantiate(s.store);
        ASSERT_TRUE(inst) << inst.error().text();
        // The guest passes 128 as the place for the returned list and reads `$asked` only after
        // the import has come back.
        auto out = inst->func(s.store, "run")->call(s.store, {});
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(*out, Val::u32(0)) << out->render();
    }

    // A log level outside the four cases traps the guest; a valid one logs.
    auto logs =
        component("log-level", core(R"(
  (func (export "run") (param i32) (call $log (local.get 0) (i32.const 0) (i32.const 0))))",
                                    R"((import "obrix:net/logging@0.1.0" "log" (func $log (param i32 i32 i32))))"));
    c = wasm::canon::Component::compile(h->engine, logs);
    ASSERT_TRUE(c) << c.error().text();
    pre = h->workload_linker.instantiate_pre(*c);
    ASSERT_TRUE(pre) << pre.error().text();
    // Address 0 and length 0 make an empty message, so the level is the sole difference between
    // the runs: 1 lies within the cases 0 to 3, 7 does not. A store and instance per level keep
    // the trap apart from the good run.
    for (uint32_t level : {1u, 7u}) {
        JobStore s(h->engine);
        auto inst = pre->instantiate(s.store);
        ASSERT_TRUE(inst);
        auto out = inst->func(s.store, "run")->call(s.store, std::vector<Val>{Val::u32(level)}, {});
        EXPECT_EQ(out.has_value(), level == 1) << level;
    }

    // A machine whose response body lies past its memory fails that call.
    auto image = MachineImage::prepare(*h, testing::both());
    ASSERT_TRUE(image) << image.error().text();
    auto request = [](std::string path) {
        return Val::record({Val::string("GET"), Val::string(std::move(path)), Val::list({}), Val::bytes({})});
    };
    JobStore s(h->engine);
    auto inst = image->pre.instantiate(s.store);
    ASSERT_TRUE(inst) << inst.error().text();
    auto handle = inst->func(s.store, image->exports.handle);
    ASSERT_TRUE(handle);
    auto ok = handle->call(s.store, std::vector<Val>{request("/")});
    ASSERT_TRUE(ok) << ok.error().text();
    // The outer result says the call completed; the inner Val::ok is the guest's own answer.
    EXPECT_EQ(*ok, Val::ok(Val::record({Val::u16(200), Val::list({}), Val::bytes({})}))) << ok->render();
    // Runs last because it shares its instance with the good call. The failure is in the call
    // itself, not an error value returned by the guest.
    auto past = handle->call(s.store, std::vector<Val>{request("/oob")});
    ASSERT_FALSE(past);
    // The bounds message may sit under other context, so the whole error chain is searched.
    EXPECT_NE(chain_text(past.error()).find("list pointer/length out of bounds of memory"), std::string::npos)
        << chain_text(past.error());
}

} // namespace
} // namespace zemlar_workload
