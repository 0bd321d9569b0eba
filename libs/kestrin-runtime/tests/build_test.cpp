/*
 * Tests the steps from a bundle to a running instance: limits become a budget, check_runnable
 * refuses with one sentence, build_module compiles and caches, and instantiate makes the guest's
 * start-up calls. The recorder modules note the calls they get and seen() reads them back, so
 * order and arguments are compared as one list. Failed starts are compared by sentence, export and
 * log lines. Tests that need a Runtime make their own, so no cache or ticker state passes between
 * them.
 */
#include "engine_fixture.hpp"
#include "kestrin-runtime/build.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace kestrin_runtime {
namespace {

using kestrin_test::bundle_of;
using kestrin_test::inputs_on;
using kestrin_test::ManualClock;
using kestrin_test::recorder;
using kestrin_test::Seen;
using kestrin_test::seen;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A manifest that doesn't parse is recorded as a non-fatal failure and replaced by a default one,
// because an ASSERT can't be used in a function that returns a value.
Manifest manifest_of(std::string_view extra) {
    auto m = Manifest::from_json(kestrin_test::manifest_json("demo", extra));
    EXPECT_TRUE(m) << m.error().message;
    return m ? *m : Manifest{};
}

RuntimeSettings named(unsigned max_memory_mb = 1024) {
    RuntimeSettings s;
    s.host_name = "tallowin";
    s.max_memory_mb = max_memory_mb;
    return s;
}

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// maxFuel is held between 1,000,000 and 8,000,000, then gives the time as maxFuel / 4000, rounded
// to nearest, and the fuel as maxFuel * 4500. So 2,002,000 gives 500.5, rounded to 501 ms, and
// 2,001,999 gives 500 ms. Absent, zero and negative values count as 2,000,000.
TEST(InstanceBudget, FollowsTheManifestsLimits) {
    struct Case {
        const char* limits;
        InstanceBudget budget;
    };
    // Memory falls back to 64 MiB when it is absent or zero, and 4096 is cut to 1024 without an
    // error; refusing such a manifest is left to check_runnable.
    const std::vector<Case> cases{
        {"", {500, 9'000'000'000, 64 * kMiB, 1000}},
        {R"("limits":{})", {500, 9'000'000'000, 64 * kMiB, 1000}},
        {R"("limits":{"maxFuel":8000000})", {2000, 36'000'000'000, 64 * kMiB, 1000}},
        {R"("limits":{"maxFuel":100})", {250, 4'500'000'000, 64 * kMiB, 1000}},
        {R"("limits":{"maxFuel":2002000})", {501, 9'009'000'000, 64 * kMiB, 1000}},
        {R"("limits":{"maxFuel":2001999})", {500, 9'008'995'500, 64 * kMiB, 1000}},
        {R"("limits":{"maxFuel":0})", {500, 9'000'000'000, 64 * kMiB, 1000}},
        {R"("limits":{"maxFuel":-5})", {500, 9'000'000'000, 64 * kMiB, 1000}},
        {R"("limits":{"maxFuel":9000000000000000000})", {2000, 36'000'000'000, 64 * kMiB, 1000}},
        {R"("limits":{"maxMemoryMb":0})", {500, 9'000'000'000, 64 * kMiB, 1000}},
        {R"("limits":{"maxMemoryMb":128,"maxFuel":4000000})", {1000, 18'000'000'000, 128 * kMiB, 1000}},
        {R"("limits":{"maxMemoryMb":4096})", {500, 9'000'000'000, 1024 * kMiB, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits);
        // The largest maxFuel row needs the clamp to come before the multiplication: 9e18 * 4500
        // doesn't fit in 64 bits.
        const InstanceBudget b = InstanceBudget::from(manifest_of(c.limits).limits);
        EXPECT_EQ(b.call_time_ms, c.budget.call_time_ms);
        EXPECT_EQ(b.call_fuel, c.budget.call_fuel);
        EXPECT_EQ(b.memory_bytes, c.budget.memory_bytes);
        EXPECT_EQ(b.host_call_fuel, c.budget.host_call_fuel);
    }
}

// The first check that fails gives the sentence. Manifest problems and the server rule both come
// before the memory limit, which the manifests that break two rules show.
TEST(CheckRunnable, RefusesWithTheFirstProblemInOrder) {
    struct Case {
        std::string manifest;
        unsigned max_memory_mb;
        std::optional<std::string> sentence;
    };
    const auto demo = [](std::string_view extra) { return kestrin_test::manifest_json("demo", extra); };
    const char* server = "this kestrin keeps its rules on a server and only runs inside a workspace";
    // The ceiling is inclusive, so 1024 MB under 1024 passes. A manifest that names no memory
    // counts as 64 MB, which a 32 MB ceiling refuses. The sentence quotes the 4096 asked for, not
    // the 1024 a budget would cut it to.
    const std::vector<Case> cases{
        {demo(""), 1024, std::nullopt},
        {demo(R"("limits":{"maxMemoryMb":0})"), 1024, std::nullopt},
        {demo(R"("limits":{"maxMemoryMb":1024})"), 1024, std::nullopt},
        {demo(R"("limits":{"maxMemoryMb":4096})"), 1024,
         "it asks for 4096 MB of memory, and tallowin gives a kestrin at most 1024 MB"},
        {demo(""), 32, "it asks for 64 MB of memory, and tallowin gives a kestrin at most 32 MB"},
        // A valid manifest names both; the refusal comes before the memory it asks for.
        {demo(R"("runtimeKind":"core-wasm+zemlar-authority","capabilities":["SERVER_LOGIC"],)"
              R"("serverModule":{"verbs":["move"]},"limits":{"maxMemoryMb":4096})"),
         1024, server},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto m = Manifest::from_json(c.manifest);
        ASSERT_TRUE(m) << m.error().message;
        auto runnable = check_runnable(*m, named(c.max_memory_mb));
        if (c.sentence) {
            ASSERT_FALSE(runnable);
            EXPECT_EQ(runnable.error().message, *c.sentence);
        } else {
            EXPECT_TRUE(runnable) << runnable.error().message;
        }
    }

    // Every problem of the manifest, before the memory it asks for.
    auto m = Manifest::from_json(R"({"slug":"Bad Slug","version":"one","title":"K","limits":{"maxMemoryMb":4096}})");
    // Parsing accepts this text although its slug and version break the rules: from_json settles
    // shape and types, and check_runnable reports the rest.
    ASSERT_TRUE(m);
    auto runnable = check_runnable(*m, named());
    ASSERT_FALSE(runnable);
    EXPECT_THAT(runnable.error().message, StartsWith("its manifest has problems: slug 'Bad Slug' must match "));
    EXPECT_THAT(runnable.error().message, HasSubstr("; version 'one' is not semver"));
}

TEST(BuildModule, CompilesOnceAndRefusesWhatTheContractRefuses) {
    Runtime rt;
    rt.configure(named());
    const Bundle bundle = bundle_of({}, recorder({"oa_init"}));
    auto first = build_module(rt, false, bundle);
    auto second = build_module(rt, false, bundle);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(rt.modules().in_memory(), 1U);
    ASSERT_EQ((*first)->exports.size(), 1U);
    EXPECT_EQ((*first)->exports[0].which, GuestExport::OaInit);

    auto no_memory = build_module(rt, false, bundle_of({}, R"((module (func (export "oa_frame") (param i32))))"));
    ASSERT_FALSE(no_memory);
    EXPECT_EQ(no_memory.error().message, "it doesn't export its memory");
    // The second argument asks for the interpreter. This bundle has just compiled, so the refusal
    // can only come from the choice of engine.
    auto interpreted = build_module(rt, true, bundle);
    ASSERT_FALSE(interpreted);
    EXPECT_EQ(interpreted.error().message, "this build of tallowin has no interpreter engine");
}

// With a cache key and folder set, a build also writes the module to disk. The entry in memory and
// the file are both looked up by the hex part of the digest that the bundle already carries.
TEST(BuildModule, KeepsTheModuleUnderTheDigestItsBundleMade) {
    // Declared before rt and so destroyed after it: the cache folder outlives the runtime that
    // writes there.
    testing_support::TempDir tmp{"kestrin-build"};
    RuntimeSettings settings = named();
    settings.cache_key = std::string(32, 'k');
    settings.cache_dir = tmp / "cache";
    Runtime rt;
    rt.configure(settings);
    const Bundle bundle = bundle_of({}, recorder({"oa_init"}));
    ASSERT_TRUE(build_module(rt, false, bundle));
    const std::string hex(bundle::digest_hex(bundle.module_digest));
    EXPECT_TRUE(rt.modules().holds(EngineKind::Compiled, hex));
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "cache" / ModuleCache::file_name(kestrin_engine_config(), hex)));
}

// The order is fixed: oa_init, then oa_restore with the saved bytes, then oa_event with the scope
// text. Before each of the last two, the host asks oa_alloc for room and copies the bytes there.
TEST(Instantiate, InitsThenRestoresThenHandsTheScopeText) {
    struct Case {
        const char* manifest;
        std::uint32_t width;
        std::uint32_t height;
    };
    // The canvas is held in range before the guest sees it: width 10000 becomes 4096, and height 0
    // becomes 480, the same as with no canvas at all.
    const std::vector<Case> cases{
        {R"("canvas":{"width":10000,"height":0})", 4096, 480},
        {"", 480, 480},
        {R"("capabilities":["NOTIFY","CANVAS","AI"],"canvas":{"width":640,"height":360})", 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        Runtime rt;
        rt.configure(named());
        InstanceInputs in = inputs_on(std::make_shared<ManualClock>());
        // The last manifest asks for AI, which isn't granted, and not for Realtime, which is.
        // Neither may end up in its capabilities.
        in.granted = {Capability::Realtime, Capability::Notify, Capability::Canvas};
        in.scale = 1.5F;
        in.seed = 77;
        in.saved_state = std::vector<std::uint8_t>{'s', 'a', 'v', 'e', 'd', '!'};
        in.scope_text = "x";
        const Bundle bundle = bundle_of(c.manifest, recorder({"oa_alloc", "oa_init", "oa_restore", "oa_event"}));
        auto live = kestrin_test::start(rt, bundle, in);
        ASSERT_TRUE(live) << live.error().error.sentence;
        // The scale 1.5 is passed as 150. oa_alloc is asked for 6 bytes and answers 65536, which
        // oa_restore gets with the length 6. The next request, for 1 byte, gets 65536 + 6 = 65542,
        // which oa_event carries with the length 1.
        const std::vector<Seen> expected{
            {101, {c.width, c.height, 150, 77, 0}},
            {100, {6}},
            {109, {65536, 6}},
            {100, {1}},
            {107, {6, 0, 1, 65542, 1}},
        };
        EXPECT_EQ(seen(live->state()), expected);
        const auto mem = live->state().memory_bytes();
        EXPECT_EQ(text_of(mem.subspan(65536, 7)), "saved!x");

        EXPECT_EQ(live->budget, InstanceBudget::from(bundle.manifest.limits));
        EXPECT_EQ(live->state().memory_limit_bytes, 64 * kMiB);
        EXPECT_EQ(live->state().host_name, "tallowin");
        std::vector<Capability> effective;
        for (Capability cap : bundle.manifest.capability_set())
            if (cap != Capability::Ai) effective.push_back(cap);
        EXPECT_EQ(live->state().capabilities, effective) << "only what was both asked for and granted";
        // A start makes several guest calls, and none may stay registered with the ticker once it
        // is done.
        EXPECT_EQ(rt.ticker().active_calls(), 0U);
    }
}

// A payload that can't be delivered doesn't fail the start. Saved state needs both oa_alloc and
// oa_restore, and an answer of 0 from oa_alloc means no room, so oa_restore is skipped.
TEST(Instantiate, SavedStateAndScopeTextGoOnlyWhereTheyCanBeTaken) {
    const std::string big_scope(kMaxPayloadBytes + 1, 'q');
    struct Case {
        const char* what;
        std::string module;
        std::optional<std::vector<std::uint8_t>> saved;
        std::optional<std::string> scope;
        std::vector<Seen> expected;
    };
    const Seen init{101, {480, 480, 100, 0, 0}};
    const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
    // An empty optional means no payload, while an empty string or vector is a payload of no
    // bytes; either way the call is left out. Text over the limit differs: oa_event is still
    // called, with pointer and length 0, and oa_alloc isn't asked.
    const std::vector<Case> cases{
        {"no oa_restore", recorder({"oa_alloc", "oa_init"}), abc, {}, {init}},
        {"no oa_alloc", recorder({"oa_init", "oa_restore"}), abc, {}, {init}},
        {"empty saved state", recorder({"oa_alloc", "oa_init", "oa_restore"}), std::vector<std::uint8_t>{}, {}, {init}},
        {"oa_alloc answers 0",
         recorder({"oa_init", "oa_restore"}, R"((func (export "oa_alloc") (param i32) (result i32) i32.const 0))"),
         abc,
         {},
         {init}},
        {"scope text over a mebibyte",
         recorder({"oa_alloc", "oa_init", "oa_event"}),
         {},
         big_scope,
         {init, {107, {6, 0, 0, 0, 0}}}},
        {"empty scope text", recorder({"oa_alloc", "oa_init", "oa_event"}), {}, "", {init}},
        {"no oa_event", recorder({"oa_alloc", "oa_init"}), {}, "x", {init}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime rt;
        InstanceInputs in = inputs_on(std::make_shared<ManualClock>());
        in.saved_state = c.saved;
        in.scope_text = c.scope;
        auto live = kestrin_test::start(rt, bundle_of({}, c.module), in);
        ASSERT_TRUE(live) << live.error().error.sentence;
        EXPECT_EQ(seen(live->state()), c.expected);
    }
}

// The error names the export that was running. It names none when the start fails before the host
// calls one: on memory, on a table or in the module's own start function.
TEST(Instantiate, AFailedStartSaysWhyWithWhatTheGuestLogged) {
    // As an unsigned 32-bit address, -8 is 4294967288, far beyond the module's 2 MiB. The start
    // carries on after each bad answer, first for the 3 saved bytes and then for the 1 byte of
    // scope text, until oa_event traps. Both log lines must come back with the error.
    const std::string bad_alloc_then_crash =
        recorder({"oa_init"},
                 R"((func (export "oa_alloc") (param i32) (result i32) i32.const -8)
           (func (export "oa_restore") (param i32 i32))
           (func (export "oa_event") (param i32 i32 i32 i32 i32) unreachable))");
    struct Case {
        const char* what;
        const char* manifest;
        std::string module;
        std::string sentence;
        std::optional<GuestExport> which;
        std::vector<std::string> logs;
    };
    // Memory is counted in 64 KiB pages: 1040 pages are 65 MiB, just over the default 64, and 3200
    // pages are 200 MiB. A maxFuel of 100 is raised to the 250 ms floor, so the endless loop is
    // still cut off soon.
    const std::vector<Case> cases{
        {"65 MiB to start",
         "",
         R"((module (memory (export "memory") 1040)))",
         "it needs more memory to start than it's allowed (64 MB)",
         std::nullopt,
         {}},
        {"200 MiB under a 128 MiB budget",
         R"("limits":{"maxMemoryMb":128})",
         R"((module (memory (export "memory") 3200)))",
         "it needs more memory to start than it's allowed (128 MB)",
         std::nullopt,
         {}},
        {"a start function that crashes",
         "",
         R"((module (memory (export "memory") 1) (func $s unreachable) (start $s)))",
         "it couldn't start: it crashed: it reached code that should never run",
         std::nullopt,
         {}},
        {"a table too large",
         "",
         R"((module (memory (export "memory") 1) (table 100001 funcref)))",
         "it couldn't start: it crashed: a table of 100001 elements was refused by the store's resource limiter",
         std::nullopt,
         {}},
        {"endless oa_init",
         R"("limits":{"maxFuel":100})",
         R"((module (memory (export "memory") 1) (func (export "oa_init") (param i32 i32 i32 i32) (loop br 0))))",
         "starting up took longer than it's allowed",
         GuestExport::OaInit,
         {}},
        {"a crashing restore",
         "",
         recorder({"oa_alloc", "oa_init"}, R"((func (export "oa_restore") (param i32 i32) unreachable))"),
         "it crashed: it reached code that should never run",
         GuestExport::OaRestore,
         {}},
        {"a crashing scope event after a bad oa_alloc",
         "",
         bad_alloc_then_crash,
         "it crashed: it reached code that should never run",
         GuestExport::OaEvent,
         {"tallowin: oa_alloc(3) answered 4294967288, outside the kestrin's 2097152-byte memory; the message went "
          "without its payload",
          "tallowin: oa_alloc(1) answered 4294967288, outside the kestrin's 2097152-byte memory; the message went "
          "without its payload"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime rt;
        rt.configure(named());
        InstanceInputs in = inputs_on(std::make_shared<SystemClock>());
        // The crash cases depend on both payloads: without saved state oa_restore isn't called,
        // and without scope text oa_event isn't.
        in.saved_state = std::vector<std::uint8_t>{1, 2, 3};
        in.scope_text = "x";
        auto live = kestrin_test::start(rt, bundle_of(c.manifest, c.module), in);
        ASSERT_FALSE(live);
        EXPECT_EQ(live.error().error, (CallError{c.sentence, c.which}));
        EXPECT_EQ(kestrin_test::log_lines(live.error().logs), c.logs);
        // A call that trapped or ran out of budget must leave the ticker too, or it would stay
        // counted as active after the start has failed.
        EXPECT_EQ(rt.ticker().active_calls(), 0U);
    }

    // The same 200 MiB start within a budget that allows it.
    Runtime rt;
    auto roomy = kestrin_test::start(
        rt, bundle_of(R"("limits":{"maxMemoryMb":256})", R"((module (memory (export "memory") 3200)))"),
        inputs_on(std::make_shared<ManualClock>()));
    ASSERT_TRUE(roomy) << roomy.error().error.sentence;
    EXPECT_EQ(roomy->state().memory_bytes().size(), 3200U * 65536U);
}

// A log body that reads its text the way every import does.
std::expected<double, std::string> logging_body(HostState& state, std::span<const double> args) {
    // Bytes that can't be read don't stop the guest: the bad pointer is noted and the call answers
    // 0, just as after a good one.
    if (auto text = state.read_str(args[0], args[1], kTextCap))
        state.push_log(*text);
    else
        state.note_bad_pointer("log");
    return 0.0;
}

// A start function runs during instantiation, before the host can reach the exported memory. The
// same call with the same arguments therefore fails from $s and gives "hi" from oa_init.
TEST(Instantiate, AStartFunctionSeesNoMemoryYet) {
    Runtime rt;
    rt.configure(named());
    const Bundle bundle = bundle_of({}, R"((module (import "host" "log" (func $log (param i32 i32)))
        (memory (export "memory") 1) (data (i32.const 0) "hi")
        (func $s (call $log (i32.const 0) (i32.const 2))) (start $s)
        (func (export "oa_init") (param i32 i32 i32 i32) (call $log (i32.const 0) (i32.const 2)))))");
    HostBodies bodies = default_host_bodies();
    bodies[*find_import("host", "log")] = &logging_body;
    // build_module has no parameter for host bodies, so its steps are done by hand: engine,
    // compile, check, instantiate. The false passed to two of them has to agree with
    // EngineKind::Compiled.
    auto engine = rt.engine(EngineKind::Compiled);
    ASSERT_TRUE(engine);
    auto module = rt.load_or_compile(false, {}, *bundle.module);
    ASSERT_TRUE(module);
    auto build = abi::check_module(false, *engine, *module, "tallowin", bodies);
    ASSERT_TRUE(build) << build.error().message;

    auto live = instantiate(rt, inputs_on(std::make_shared<ManualClock>()), *build, bundle);
    ASSERT_TRUE(live) << live.error().error.sentence;
    EXPECT_EQ(kestrin_test::log_lines(live->state().outbox),
              (std::vector<std::string>{"tallowin: log was handed bytes outside the kestrin's memory or over the size "
                                        "limit and did nothing (1 so far)",
                                        "hi"}));
}

} // namespace
} // namespace kestrin_runtime
