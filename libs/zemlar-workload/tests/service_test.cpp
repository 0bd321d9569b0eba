/*
 * Tests a service from its parts up to its life inside a booted machine. The plain tests feed the
 * log, the budget sums, the request event and the size sum directly, with no engine.
 * ServiceLoading then builds an engine and checks what loads, what is refused and when a compile
 * is shared. ServiceMachine boots a machine over a disk holding a service and a program, and
 * reaches services either through the guest's exchange or straight through the host bodies. Those
 * direct opens arm a new export call first, while requests and ticks run in the call armed last,
 * so a test can alter limits in between.
 */
#include "zemlar-workload/service.hpp"

#include "ed25519_signer.hpp"
#include "halt_or_overrun.hpp"
#include "log_records.hpp"
#include "secret_stores.hpp"
#include "service_guests.hpp"
#include "test_bytes.hpp"

#include "zemlar-workload/call_books.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/image_loaders.hpp"
#include "zemlar-workload/local_source.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/prepare.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/qv_reader.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/service_local.hpp"
#include "zemlar-workload/service_log.hpp"
#include "zemlar-workload/service_thread.hpp"
#include "zemlar-workload/signatures.hpp"
#include "zemlar-workload/svc_host.hpp"

#include "base/rt.hpp"
#include "base/sha256.hpp"
#include "testing/qv_writer.hpp"
#include "testing/wait.hpp"
#include "wasm/wasi/deadline.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zemlar_workload {
namespace {

using ServiceBytes = std::vector<uint8_t>;
using SvcClock = std::chrono::steady_clock;

// Lets response bodies be compared with string literals; an empty body gives an empty string.
std::string service_text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A QV image of `world` whose entry is `component`, declaring `pages` of memory.
ServiceBytes service_image(const ServiceBytes& component, std::string_view world = "vortel-service",
                           uint64_t pages = 1) {
    // The writer's own sections are cleared first, so the component is the one section the image
    // carries. The world name goes into the image's shell and the component's own exports are left
    // alone, so a test can label the same component as a service, an app or a program.
    return qv_testing::ImageWriter::component()
        .replace(129, std::string(world))
        .memory(pages, pages, 0)
        .clear_sections()
        .section({.kind = 2, .name = "main", .raw = std::string(component.begin(), component.end())})
        .bytes();
}

// A service that imports workers but exports no `run-worker`.
inline const std::string kWorkersServiceWorld = R"(
world svc-workers {
    import obrix:net/program-io@0.1.0;
    import obrix:net/secrets@0.1.0;
    import obrix:net/logging@0.1.0;
    import obrix:net/workers@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    export boot: func(argv: list<string>, env: list<tuple<string, string>>, cwd: string) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export tick: func(now-ms: u64) -> u64;
}
)";
// The import is put in right after the first line, "(module", because the text format wants
// imports ahead of the module's own memory and functions. Nothing in the core calls it: importing
// workers without exporting `run-worker` is what the loader has to notice.
std::string service_core_with_workers() {
    std::string core = testing::service_core();
    core.insert(core.find('\n') + 1, "  (import \"obrix:net/workers@0.1.0\" \"parallelism\" (func (result i32)))\n");
    return core;
}

// A `vortel-service-par` whose `handle` starts two workers that spin and
// answers at once with what each start answered.
std::vector<uint8_t> par_service() {
    // Both spawns write their result at 2048, so the first one's leading byte is copied to 3000
    // before the second overwrites it, and the second's goes to 3001. Those two bytes are the
    // response body, and a leading 0 means the start succeeded. The response itself lies at 2100:
    // 0 for ok, status 200 at 2104, no headers, and a body of 2 bytes at 3000. The worker's loop
    // has no exit, so a worker can end only by being stopped from outside.
    return testing::component("obrix:net/vortel-service-par", R"((module
  (import "obrix:net/workers@0.1.0" "spawn" (func $spawn (param i32 i32 i32 i32 i32)))
  (memory (export "memory") 1)
  (data (i32.const 16) "spin")
)" + std::string(testing::kGrowingRealloc) + R"(
  (func (export "run-worker") (param i32 i32 i32 i32) (result i32) (loop $forever (br $forever)) (i32.const 0))
  (func (export "boot") (param i32 i32 i32 i32 i32 i32) (result i32)
    (i32.store8 (i32.const 2000) (i32.const 0))
    (i32.const 2000))
  (func (export "handle") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $spawn (i32.const 16) (i32.const 4) (i32.const 0) (i32.const 0) (i32.const 2048))
    (i32.store8 (i32.const 3000) (i32.load8_u (i32.const 2048)))
    (call $spawn (i32.const 16) (i32.const 4) (i32.const 0) (i32.const 0) (i32.const 2048))
    (i32.store8 (i32.const 3001) (i32.load8_u (i32.const 2048)))
    (i32.store8 (i32.const 2100) (i32.const 0))
    (i32.store16 (i32.const 2104) (i32.const 200))
    (i32.store (i32.const 2108) (i32.const 0))
    (i32.store (i32.const 2112) (i32.const 0))
    (i32.store (i32.const 2116) (i32.const 3000))
    (i32.store (i32.const 2120) (i32.const 2))
    (i32.const 2100))
  (func (export "tick") (param i64) (result i64) (i64.const 0))
))");
}

// Every program counts as built on this machine.
struct ServiceBuiltHere final : BuiltHereCheck {
    BuiltAnswer was_built_here(std::string_view, const Digest&) override { return {BuiltAnswer::Kind::BuiltHere, {}}; }
};

// ---- the service's log -----------------------------------------------------

TEST(ServiceLogLines, AWriteIsSplitIntoKeptLinesAndItsLastPieceWaitsForTheNext) {
    // The writes go to one log in order, and a single drain afterwards must give `drained`.
    struct Case {
        std::string_view what;
        std::vector<std::string> writes;
        std::vector<std::string> drained;
    };
    // Longer than the 4,096 bytes kept of a line, so 904 bytes are cut and an ellipsis takes their
    // place.
    const std::string long_line(5'000, 'x');
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "l" + std::to_string(i) + "\n";
    // "é" is two bytes: one that straddles byte 4,096 is left out whole.
    const std::string straddling = std::string(4'095, 'y') + "\xc3\xa9" + "\n";
    // Empty lines are not kept, a byte that is not UTF-8 becomes U+FFFD, and a drain also hands
    // out a piece that has no newline yet. The straddling line is 4,095 bytes and then a character
    // on bytes 4,096 and 4,097: cutting at 4,096 would split it, so the cut falls at 4,095. The
    // last case has no newline at all, which shows that the cut does not wait for the line to end.
    const std::vector<Case> cases = {
        {"a line, an empty line and a piece", {"a\n\npiece"}, {"a", "piece"}},
        {"a piece finished by the next call", {"hal", "f\nnext"}, {"half", "next"}},
        {"invalid bytes", {"bad\xff!\n"}, {"bad\xef\xbf\xbd!"}},
        {"a long line", {long_line + "\n"}, {std::string(4'096, 'x') + "\u2026"}},
        {"a straddling character", {straddling}, {std::string(4'095, 'y') + "\u2026"}},
        {"a piece cut while written", {std::string(4'200, 'z')}, {std::string(4'096, 'z') + "\u2026"}},
    };
    for (const auto& c : cases) {
        // A fresh log for each case, so that an unfinished piece cannot run into the next case's
        // first write.
        ServiceLog log;
        for (const auto& w : c.writes)
            log.append(testing::bytes_of(w));
        EXPECT_EQ(log.drain_locked(), c.drained) << c.what;
        // A second drain finds nothing, so the first took both the finished lines and the waiting
        // piece.
        EXPECT_TRUE(log.drain_locked().empty()) << c.what;
    }

    ServiceLog log;
    log.append(testing::bytes_of(many));
    const auto drained = log.drain_locked();
    // The ring keeps 256 lines, so of 300 the first 44, l0 to l43, are gone. The notice that
    // counts them is put in front of the kept lines, which makes 257 and leaves l44 in second
    // place.
    ASSERT_EQ(drained.size(), 257u);
    EXPECT_EQ(drained.front(), "\u2026 44 earlier lines dropped");
    EXPECT_EQ(drained[1], "l44");
    EXPECT_EQ(drained.back(), "l299");

    // The ring holds at most 65,536 bytes: 20 lines of 4,000 bytes keep 16.
    for (int i = 0; i < 20; ++i)
        log.append(testing::bytes_of(std::string(4'000, char('a' + i)) + "\n"));
    const auto kept = log.drain_locked();
    // Here bytes are the limit, not lines: 16 lines of 4,000 are 64,000 bytes and a 17th would
    // make 68,000. The lines of a, b, c and d are dropped, so the first one kept begins with e.
    // The notice says 4 and not 48, because the drain before it started the count again.
    ASSERT_EQ(kept.size(), 17u);
    EXPECT_EQ(kept.front(), "\u2026 4 earlier lines dropped");
    EXPECT_EQ(kept[1][0], 'e');
}

TEST(ServiceLogRelay, AtMost200LinesACallReachTheHostLogAndAllReachTheServiceLog) {
    // Catches what is logged under the service log's target, so the host's lines can be compared
    // with what the ServiceLog keeps of the same bytes.
    testing::LogRecords records{std::string(kServiceLog)};
    ServiceLog log;
    std::string chatty;
    for (int i = 0; i < 250; ++i)
        chatty += "line " + std::to_string(i) + "\n";
    relay_service_log("svc", "request", log, testing::bytes_of(chatty));
    auto lines = records.take();
    // 200 relayed lines and one warning that the cap was reached. The other 50 lines get no record
    // of their own.
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[0], std::pair(base::log::Level::Info, std::string("line 0 service=svc phase=request")));
    EXPECT_EQ(lines[199].second, "line 199 service=svc phase=request");
    EXPECT_EQ(lines[200], std::pair(base::log::Level::Warn,
                                    std::string("log line cap reached for this call; dropping further lines "
                                                "service=svc phase=request cap=200")));
    // The cap is on the host log alone. 250 lines are also below the ring's 256, so no notice of
    // dropped lines is added.
    EXPECT_EQ(log.drain_locked().size(), 250u);

    // Guest text is escaped, the last piece is logged at once but kept unfinished.
    relay_service_log("svc", "tick", log, testing::bytes_of("a\x1b[2J\n\npiece"));
    lines = records.take();
    // Three lines went in and two records came out, because the empty one is passed over. The
    // escape byte must not reach the host log raw, where a terminal showing the log would obey it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second.find('\x1b'), std::string::npos);
    EXPECT_EQ(lines[1].second, "piece service=svc phase=tick");
    // Appended past the relay, so only the service's log sees it. It completes the waiting
    // "piece", which shows that relaying a piece to the host log early does not close it here.
    log.append(testing::bytes_of(" ends\n"));
    EXPECT_EQ(log.drain_locked().back(), "piece ends");

    // The host log cuts a line at the same 4,096 bytes as the ring, even for a piece whose newline
    // has not come.
    relay_service_log("svc", "boot", log, testing::bytes_of(std::string(5'000, 'x')));
    lines = records.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, std::string(4'096, 'x') + "\u2026 service=svc phase=boot");
}

// ---- budgets, sizes and the request event ---------------------------------

TEST(ServiceBudgets, BootAndCallBudgetsComeFromWhatIsLeftOfTheExportCall) {
    // One fixed `now` is used for the deadlines and for the budgets, so the results are exact and
    // do not depend on how fast the test runs.
    const auto now = SvcClock::now();
    struct Case {
        std::optional<int64_t> left_ms;
        uint32_t boot;
        uint32_t call;
    };
    // 20 ms are held back from what is left, then the result is kept in range: 0 to 10,000 for a
    // boot, 50 to 5,000 for a call. With 30 ms left a boot gets 10, while a call is raised from 10
    // to 50. With 10,030 left the remaining 10,010 is cut to 10,000 for a boot and 5,000 for a
    // call. A deadline already past counts as nothing left, and no deadline gives the upper
    // limits.
    for (const auto& c : std::vector<Case>{{std::nullopt, 10'000, 5'000},
                                           {15, 0, 50},
                                           {30, 10, 50},
                                           {-5, 0, 50},
                                           {2'000, 1'980, 1'980},
                                           {10'000, 9'980, 5'000},
                                           {10'030, 10'000, 5'000}}) {
        std::optional<SvcClock::time_point> deadline;
        if (c.left_ms) deadline = now + std::chrono::milliseconds(*c.left_ms);
        EXPECT_EQ(boot_budget_ms(deadline, now), c.boot) << c.left_ms.value_or(-1);
        EXPECT_EQ(call_budget_ms(deadline, now), c.call) << c.left_ms.value_or(-1);
    }
}

// `fields` without a value means that no event may be made. An answer of 200 after 20 ms is such a
// case, while the same answer after 100 ms, a 404 or a failure is traced however quick it was.
TEST(ServiceRequestEvent, OnlySlowRefusedOrFailedRequestsAreTraced) {
    struct Case {
        uint64_t ms;
        std::expected<HttpResponse, std::string> result;
        std::optional<TraceFields> fields;
    };
    // The verdict of a failure is the code before the colon, so "svc_err: no" gives "svc_err", and
    // a text with no code gives "error". A failure has no status field, since there was no
    // response to take one from.
    const std::vector<Case> cases = {
        {20, HttpResponse{.status = 200}, std::nullopt},
        {100, HttpResponse{.status = 200},
         TraceFields{{"path", "/a"}, {"ms", "100"}, {"verdict", "ok"}, {"status", "200"}}},
        {20, HttpResponse{.status = 404},
         TraceFields{{"path", "/a"}, {"ms", "20"}, {"verdict", "ok"}, {"status", "404"}}},
        {3, std::unexpected("svc_err: no"), TraceFields{{"path", "/a"}, {"ms", "3"}, {"verdict", "svc_err"}}},
        {3, std::unexpected("nothing coded"), TraceFields{{"path", "/a"}, {"ms", "3"}, {"verdict", "error"}}},
    };
    for (const auto& c : cases) {
        // The path carries a query and a fragment, and the fields expected above hold just "/a":
        // what follows the "?" may be private and must stay out of the trace.
        auto event = trace::svc_request_event("/a?secret=1#x", c.ms, c.result);
        ASSERT_EQ(event.has_value(), c.fields.has_value()) << c.ms;
        if (!event) continue;
        EXPECT_EQ(event->kind, "svc.req");
        EXPECT_EQ(event->fields, *c.fields);
    }
}

// 1,048,576 bytes of body, then 1 for the name, 1 for the value and 4 more for the header make
// 1,048,582. That is 6 over the response cap, the same sum that refuses "/bigh" further down.
TEST(ServiceResponseSize, HeadersCountTheirNameValueAndFourBytesWithoutOverflow) {
    HttpResponse r{.status = 200, .headers = {{"a", "b"}}, .body = std::vector<uint8_t>(1'048'576)};
    EXPECT_EQ(response_size(r), 1'048'582u);
    // A refusal in the guest's own words gets the code svc_err in front, while a failure of the
    // host keeps its own code. Callers can therefore tell the two apart by the text before the
    // colon.
    EXPECT_EQ(svc_error_text(ServiceFailure::guest("nope")), "svc_err: nope");
    EXPECT_EQ(svc_error_text(ServiceFailure{obrixnet::ExecError(obrixnet::ExecError::Kind::Trap, "x")}),
              "exec_trap: x");
}

// ---- loading ---------------------------------------------------------------

class ServiceLoading : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture for each test, so each starts with a new engine, whose
    // compile count the tests can compare with small fixed numbers.
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
        // The reader is made from the shells of the engine's own program worlds, so images are
        // read by the same engine that links what they hold.
        images = qv_image_reader(engine->program_worlds->qv_shell->shells);
    }
    // Takes bare components and images alike, which is what lets the tests compare the two forms
    // of one service.
    std::expected<ServicePre, obrixnet::ExecError> load(std::span<const uint8_t> bytes) {
        return run_service_image(*engine->service_worlds, *images, bytes);
    }
    uint64_t compiles() const { return *engine->compile_count; }

    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<const QvImages> images;
};

TEST_F(ServiceLoading, AServiceIsCompiledOnceAndItsImageSharesTheEntryOfTheBareComponent) {
    const ServiceBytes bare = testing::test_service();
    auto first = load(bare);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_FALSE(first->parallel);
    // The second load of the same bytes must be answered from what was linked before, so the count
    // below stays at 1.
    ASSERT_TRUE(load(bare));
    EXPECT_EQ(compiles(), 1u);

    const ServiceBytes image = service_image(bare);
    auto from_image = load(image);
    ASSERT_TRUE(from_image) << from_image.error().text();
    // The image's bytes differ from the bare component's, yet the component inside is the same, so
    // nothing new is compiled.
    EXPECT_EQ(compiles(), 1u);
    // Compares addresses and not contents: both loads must share one pre-linked entry, where an
    // equal second copy would fail.
    EXPECT_EQ(from_image->pre.data(), first->pre.data());
    const auto keys = engine->service_worlds->pre_linked->order();
    // The image and its component are two keys to that one entry. The image's key is derived from
    // the hash of the whole image, the other is the plain hash of the component, and the image's
    // stands first although the bare component was loaded first.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], image_key(base::sha256(image)));
    EXPECT_EQ(keys[1], base::sha256(bare));
}

TEST_F(ServiceLoading, WhatIsNoServiceIsRefusedInWords) {
    const ServiceBytes bare = testing::test_service();
    const ServiceBytes inner = service_image(bare);
    // A valid component that exports `run` and none of a service's functions, so its refusal names
    // the first export found missing, `boot`.
    const ServiceBytes program = testing::component(
        "obrix:net/vortel-program",
        testing::program_core(
            R"((func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32) (i32.const 0)))"));
    struct Case {
        std::string_view what;
        ServiceBytes bytes;
        std::string refusal; // empty: it loads
    };
    // A page is 64 KiB, so 8,192 pages are exactly 512 MiB and load, and 8,193 are one page over.
    // The refusal still says 512 MiB twice, since one page more does not show in whole MiB.
    const std::vector<Case> cases = {
        {"an image wrapping an image", service_image(inner),
         "exec_unsupported_world: an image may not wrap another image"},
        {"8,193 pages", service_image(bare, "vortel-service", 8'193),
         "exec_over_budget: the program says it may need 512 MiB of memory, and a service may have at most 512 MiB"},
        {"8,192 pages", service_image(bare, "vortel-service", 8'192), ""},
        {"an app's image", service_image(bare, "vortel-app"),
         "exec_unsupported_world: this image is a `vortel-app`, and only a service can run here"},
        {"a program", program, "exec_unsupported_world: no export `boot` found"},
        {"workers without their entry",
         testing::component("svc-workers", service_core_with_workers(), kWorkersServiceWorld),
         "exec_unsupported_world: the service imports workers but exports no `run-worker`"},
    };
    for (const auto& c : cases) {
        auto loaded = load(c.bytes);
        if (c.refusal.empty()) {
            // The text after the check is built only when the check fails, so error() is not
            // called on a value that loaded.
            EXPECT_TRUE(loaded) << c.what << ": " << loaded.error().text();
            continue;
        }
        ASSERT_FALSE(loaded) << c.what;
        // Only the start of the refusal is compared, so a longer message with further detail
        // behind these words still passes.
        EXPECT_EQ(loaded.error().text().substr(0, c.refusal.size()), c.refusal) << c.what;
    }
}

TEST_F(ServiceLoading, AnAppImportingTheLoopIsLinkedAsALoopThatRuns) {
    // Writes 0 at 64 for ok and exit code 0 at 65, then returns 64 as the place of the result. The
    // same core is used below with and without the loop's import, so the import is the only thing
    // in the core that differs.
    const std::string run = R"((func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
      (i32.store8 (i32.const 64) (i32.const 0)) (i32.store8 (i32.const 65) (i32.const 0)) (i32.const 64)))";
    // `run` never calls `present`. That the component imports it is enough to make the app
    // loop-shaped.
    const ServiceBytes loop = testing::component(
        "obrix:net/vortel-app-loop",
        testing::core(run, R"((import "obrix:net/app-loop@0.1.0" "present" (func (param i32 i32 i64 i32 i32 i32))))"));
    auto pre = run_app_image(*engine->app_world, *images, loop);
    ASSERT_TRUE(pre) << pre.error().text();
    EXPECT_EQ(pre->shape, AppPre::Shape::Loop);
    auto again = run_app_image(*engine->app_world, *images, service_image(loop, "vortel-app-loop"));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->shape, AppPre::Shape::Loop);
    // The image's entry is the same loop component, so the second load compiled nothing.
    EXPECT_EQ(compiles(), 1u);

    // Without the loop's import the app is call-shaped, and `run` alone is no such app.
    auto unlooped = run_app_image(*engine->app_world, *images, testing::component("loop-less", testing::core(run), R"(
world loop-less {
    export run: func(argv: list<string>, env: list<tuple<string, string>>, cwd: string, cols: u16, rows: u16) -> result<u8, string>;
}
)"));
    ASSERT_FALSE(unlooped);
    // With no loop import the app is taken for the call-shaped kind, which is why the refusal asks
    // for `boot` although `run` is there.
    EXPECT_EQ(unlooped.error().text(), "exec_unsupported_world: no export `boot` found");
    // The least that links as a call-shaped app. Neither function is run here, so what `frame`
    // would return does not matter.
    const std::string call_shaped = R"(
      (func (export "boot") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
        (i32.store8 (i32.const 64) (i32.const 0)) (i32.const 64))
      (func (export "frame") (param i32 i32 i64 i32 i32) (result i32) (i32.const 128)))";
    auto call = run_app_image(*engine->app_world, *images,
                              testing::component("obrix:net/vortel-app", testing::core(call_shaped)));
    ASSERT_TRUE(call) << call.error().text();
    EXPECT_EQ(call->shape, AppPre::Shape::Call);
}

// ---- services of a booted machine -----------------------------------------

class ServiceMachine : public ::testing::Test {
  protected:
    // Virtual so that a derived fixture can change the options before the engine is built. This
    // works because SetUp runs after construction, when the derived override is already in effect.
    virtual EngineOptions engine_options() const { return EngineOptions::driver(2); }
    // The order matters: the files are on the disk before the machine boots over it, and the
    // component source is set last because it goes on the booted machine's host.
    void SetUp() override {
        auto e = WorkloadEngine::build(engine_options(), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
        put("/usr/bin", "/usr/bin/svc", service_image(service));
        // The same component under a program's label, so a refusal to open it as a service comes
        // from the image's world and not from its code.
        put("/usr/bin", "/usr/bin/tool", service_image(service, "vortel-program"));
        // Checks signatures against this fixture's signer, so the tests can make both good and
        // forged ones.
        source = std::make_shared<LocalProgramSource>(LocalKey(signer.verifying()));
        source->install(base::hex(base::sha256(service)), service);
        WorkloadPool pool(engine, {});
        auto booted =
            pool.instantiate(testing::service_machine(), std::make_shared<DiskNamespace>(disk), BootContext{}, 80, 24);
        ASSERT_TRUE(booted) << testing::boot_failure_text(booted.error());
        machine.emplace(std::move(*booted));
        set_component_source(machine->host(), source);
    }
    // An open by digest straight through the host body, in an armed call.
    std::expected<uint32_t, std::string> open_digest(std::string digest, std::string kid = std::string(kLocalKeyId),
                                                     std::optional<std::vector<uint8_t>> signature = std::nullopt) {
        // Arming starts a new export call, which also starts the count of opens per call again.
        // Tests that open often through this helper therefore do not run into that cap.
        machine->arm_call();
        // The default signature is for the fixture's `service`, whatever `digest` says. A test
        // that opens another component by digest has to pass a signature of its own.
        if (!signature) signature = signer.sign(signature::workload_message(base::sha256(service)));
        return svc::open(host(), {.digest = std::move(digest),
                                  .kid = std::move(kid),
                                  .signature = std::move(*signature),
                                  .argv = {"svc"},
                                  .env = {},
                                  .root = "/srv"});
    }
    // Writes through the same file view that programs use. It is called twice for /usr/bin, so
    // making a folder that exists must succeed. A failed ASSERT leaves only this helper and not
    // the test that called it, though the test is still marked as failed.
    void put(std::string_view folder, std::string_view path, std::span<const uint8_t> bytes) {
        DiskFsOpener opener(disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        ASSERT_TRUE(view) << view.error().text();
        ASSERT_TRUE((*view)->mkdir("/", folder));
        ASSERT_TRUE((*view)->write("/", path, bytes));
    }
    // Goes through the guest's own code and its imports, unlike the helpers that call the host
    // bodies directly.
    std::string exchange(std::string_view input) { return testing::console_reply(*machine, input); }
    // The two lengths are sent as one byte each, so neither the key id nor the signature may be
    // longer than 255 bytes. The digest has no length: the guest takes what is left. With
    // "local-1" (7 bytes) and a signature of 64, the guest finds the key id at 2, the signature at
    // 9 and the digest at 73 after the "o".
    std::string open_by_digest_exchange() {
        const auto signature = signer.sign(signature::workload_message(base::sha256(service)));
        std::string input = "o";
        input.push_back(char(kLocalKeyId.size()));
        input.push_back(char(signature.size()));
        input.append(kLocalKeyId);
        input.append(signature.begin(), signature.end());
        input.append(base::hex(base::sha256(service)));
        return exchange(input);
    }
    RunHost& host() { return machine->host(); }
    MachineServices& services() { return *host().machine->services; }
    // An open from the disk straight through the host body, in an armed call.
    std::expected<uint32_t, std::string> open_local(std::vector<std::string> argv = {"svc"}, EnvList env = {},
                                                    std::string path = "/usr/bin/svc") {
        // Starts a new export call like open_digest does, so a deadline set by a test before this
        // line does not hold for the open. Tests that need one arm the call themselves and then
        // call open_service directly.
        machine->arm_call();
        return exec_local::open_service(
            host(), {.path = std::move(path), .argv = std::move(argv), .env = std::move(env), .root = "/srv"});
    }
    // Arms nothing and so runs in the call the last open armed. A test may shorten that call's
    // deadline between the open and the request.
    std::expected<HttpResponse, std::string> get(uint32_t id, std::string path, std::vector<uint8_t> body = {}) {
        return svc::request(
            host(), id, HttpRequest{.method = "GET", .path = std::move(path), .headers = {}, .body = std::move(body)});
    }

    testing::Ed25519Signer signer;
    ServiceBytes service = testing::test_service();
    std::shared_ptr<FileDisk> disk = *FileDisk::open(std::nullopt, kMachineDiskQuota);
    std::shared_ptr<LocalProgramSource> source;
    std::shared_ptr<WorkloadEngine> engine;
    // Declared last and so destroyed first, while the engine, the source and the disk it was
    // booted with still exist.
    std::optional<MachineInstance> machine;
};

TEST_F(ServiceMachine, AMachinesGuestOpensServicesByDigestAndFromItsDiskAndSendsThemRequests) {
    EXPECT_EQ(exchange("d/usr/bin/svc"), "ok");
    EXPECT_EQ(exchange("q/f"), "svc_err: nope-req");
    // The service answers 404 with no body, and the guest shows the body and not the status, so an
    // empty reply is right here.
    EXPECT_EQ(exchange("q/nothing"), "");
    // Neither the refused request nor the 404 wrote to the log, and no environment was given, so
    // the boot's line is the only one.
    EXPECT_EQ(exchange("l"), "booted\n");
    EXPECT_EQ(exchange("q/echo"), "");
    EXPECT_EQ(exchange("l"), "handled /echo\n");
    EXPECT_EQ(exchange("x"), "ok");
    EXPECT_EQ(services().services.size(), 0u);

    EXPECT_EQ(open_by_digest_exchange(), "ok");
    EXPECT_EQ(exchange("q/e"), "");
    // A second open is a new instance with a log of its own, so "booted" appears again and nothing
    // of the first service does.
    EXPECT_EQ(exchange("l"), "booted\nhandled /e\n");
    EXPECT_EQ(exchange("d/usr/bin/tool"), "exec_unsupported_world: /usr/bin/tool is a program, not a service");
    // A bare name is not searched for in /usr/bin, where the tool does exist.
    EXPECT_EQ(exchange("dtool"), "exec_unknown_image: there is no program at tool");
}

TEST_F(ServiceMachine, ARequestAnsweredRefusedOrTrappedLeavesTheServiceAsItsAnswerSays) {
    auto id = open_local();
    ASSERT_TRUE(id) << id.error();
    auto echoed = get(*id, "/echo", testing::bytes_of("ping"));
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->status, 200);
    EXPECT_EQ(service_text_of(echoed->body), "ping");
    EXPECT_EQ(get(*id, "/f").error(), "svc_err: nope-req");
    EXPECT_EQ(get(*id, "/nothing")->status, 404); // the refusal left it alive

    // The path has 4 bytes, so the guest adds no header and the response is exactly at the cap.
    // "/bigh" has 5, which adds the header and its 6 counted bytes.
    auto big = get(*id, "/big");
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->body.size(), 1'048'576u);
    EXPECT_EQ(get(*id, "/e", std::vector<uint8_t>(1'048'577)).error(),
              "exec_too_large: the request body is 1048577 bytes; the cap is 1048576");
    // Shows two things: a body of exactly the cap is accepted, and the request refused for its
    // size just before did not end the service.
    EXPECT_TRUE(get(*id, "/e", std::vector<uint8_t>(1'048'576)));
    EXPECT_EQ(get(*id, "/bigh").error(),
              "exec_too_large: the response is 1048582 bytes of headers and body; the cap is 1048576");
    // A response over the cap does end the service, unlike a request over it.
    EXPECT_EQ(get(*id, "/e").error(), "exec_trap: the service has ended");
    EXPECT_EQ(get(9, "/e").error(), "exec_trap: 9 is not a service of this machine");

    auto trapping = open_local();
    ASSERT_TRUE(trapping) << trapping.error();
    (void)services().services.at(*trapping)->log->drain_locked();
    // The log was emptied just before, so "booted" is gone and the later drain can show only what
    // this request wrote.
    auto trapped = get(*trapping, "/t");
    ASSERT_FALSE(trapped);
    EXPECT_TRUE(trapped.error().starts_with("exec_trap: ")) << trapped.error();
    EXPECT_EQ(get(*trapping, "/e").error(), "exec_trap: the service has ended");
    // An ended service stays in the table with its log, so the lines written before the trap can
    // still be read. An unknown id gives an empty log and no error.
    EXPECT_EQ(svc::drain_log(host(), *trapping), std::vector<std::string>{"before trap"});
    EXPECT_TRUE(svc::drain_log(host(), *trapping).empty());
    EXPECT_TRUE(svc::drain_log(host(), 77).empty());

    // Failed requests are traced.
    bool traced_failure = false;
    for (const auto& e : host().trace->drain(100))
        if (e.kind == "svc.req")
            for (const auto& [k, v] : e.fields)
                if (k == "verdict" && v == "exec_trap") traced_failure = true;
    EXPECT_TRUE(traced_failure);
}

// Spaces around the digest and key id are ignored, and so is the digest's case. Refusals quote the
// digest as trimmed, which is why two spaces are told as an empty one.
TEST_F(ServiceMachine, AnOpenByDigestChecksTheDigestAndSignatureAndEveryOpenIsCounted) {
    const std::string digest = base::hex(base::sha256(service));
    std::string shouted = digest;
    for (char& c : shouted)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    auto opened = open_digest(" " + shouted + "\t", " local-1 ");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(services().services.size(), 1u);

    auto forged = signer.sign(signature::workload_message(base::sha256(service)));
    // One flipped bit keeps the length right, so it is the verification that fails and not a check
    // of the form.
    forged[3] ^= 1;
    const std::string unknown(64, 'c');
    struct Case {
        std::string digest;
        std::optional<std::vector<uint8_t>> signature;
        std::string refusal;
    };
    // The digests one digit short, one digit long and blank are refused for their form. `unknown`
    // has the right form but names nothing installed, and only the last case gets as far as the
    // signature.
    const std::vector<Case> cases = {
        {digest.substr(1), std::nullopt, "exec_unknown_image: \"" + digest.substr(1) + "\" is not a service digest"},
        {digest + "0", std::nullopt, "exec_unknown_image: \"" + digest + "0\" is not a service digest"},
        {"  ", std::nullopt, "exec_unknown_image: \"\" is not a service digest"},
        {unknown, std::nullopt, "exec_unknown_image: no component " + unknown + " is served by this run"},
        {digest, forged, "exec_bad_signature: the service's signature does not verify under \"local-1\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open_digest(c.digest, std::string(kLocalKeyId), c.signature).error(), c.refusal) << c.digest;
    EXPECT_EQ(services().services.size(), 1u); // a refused open enters nothing

    svc::drop(host(), 4'000); // not a service of this machine: nothing changes
    EXPECT_EQ(services().services.size(), 1u);
    const CallStatsTable& stats = host().stats.reported;
    EXPECT_EQ(stats.cell(CallFamily::SvcOpen, CallOutcome::Ok).count, 1u);
    // One refusal is counted for each of the five cases above, whatever the reason was.
    EXPECT_EQ(stats.cell(CallFamily::SvcOpen, CallOutcome::Refused).count, 5u);

    // A computer that starts no services for the machine says so to every call.
    services().runner = nullptr;
    const std::string none = "exec_unreachable: this machine cannot run services";
    EXPECT_EQ(open_local().error(), none);
    EXPECT_EQ(open_digest(digest).error(), none);
    // This service was opened while there was a runner, yet its requests and ticks are refused
    // too. Its log comes back empty, as a drain has no error to give.
    EXPECT_EQ(get(*opened, "/e").error(), none);
    EXPECT_EQ(svc::tick(host(), *opened, 5).error(), none);
    EXPECT_TRUE(svc::drain_log(host(), *opened).empty());
}

TEST_F(ServiceMachine, AParallelServicesWorkersHaveEndedWhenItAnswers) {
    const auto par = par_service();
    source->install(base::hex(base::sha256(par)), par);
    // Signed here because the helper's default signature covers the fixture's other service.
    auto id = open_digest(base::hex(base::sha256(par)), std::string(kLocalKeyId),
                          signer.sign(signature::workload_message(base::sha256(par))));
    ASSERT_TRUE(id) << id.error();
    auto answered = get(*id, "/");
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->body, (std::vector<uint8_t>{0, 0})); // both workers started
    const auto& threads = *engine->service_worlds->worker_limits;
    EXPECT_EQ(threads.started.load(), 2u);
    // The workers loop forever, so none can be running at this point unless the host stopped them
    // before handing over the answer.
    EXPECT_EQ(threads.running.load(), 0u);
    EXPECT_TRUE(get(*id, "/")); // and the service lives on
}

TEST_F(ServiceMachine, AServiceWhoseThreadIsGoneOrDropsTheCallIsMarkedEnded) {
    machine->arm_call();
    auto gone = base::make_channel<ServiceCall>(1);
    gone->close();
    // Entered in the table by hand with a closed channel and no thread behind it, so sending the
    // call is what fails.
    services().services[41] = std::make_shared<ServiceInstance>("gone", gone, std::make_shared<ServiceLog>());
    EXPECT_EQ(get(41, "/e").error(), "exec_trap: the service's thread has gone");
    EXPECT_TRUE(services().services.at(41)->ended);

    // A thread that takes the call and ends without answering it.
    auto dropping = base::make_channel<ServiceCall>(1);
    // Receives the call and lets it go at once, so the caller sees its reply dropped instead of
    // waiting for an answer.
    std::thread taker([dropping] { (void)dropping->recv(); });
    services().services[42] = std::make_shared<ServiceInstance>("dropping", dropping, std::make_shared<ServiceLog>());
    EXPECT_EQ(svc::tick(host(), 42, 1).error(), "exec_trap: the service stopped without answering");
    taker.join();
    EXPECT_TRUE(services().services.at(42)->ended);
    // Once marked as ended, the service is refused in these words without a call being sent, and
    // the first failure's text is not repeated.
    EXPECT_EQ(get(42, "/e").error(), "exec_trap: the service has ended");
}

TEST_F(ServiceMachine, TicksAnswerTheServicesDelayAndATrappingTickEndsIt) {
    auto id = open_local();
    ASSERT_TRUE(id) << id.error();
    // The guest answers its argument plus 1,000, so 5 gives 1,005. An argument of 0 makes it trap,
    // which the next tick uses.
    EXPECT_EQ(svc::tick(host(), *id, 5), 1'005u);
    auto trapped = svc::tick(host(), *id, 0);
    ASSERT_FALSE(trapped);
    EXPECT_TRUE(trapped.error().starts_with("exec_trap: ")) << trapped.error();
    EXPECT_EQ(svc::tick(host(), *id, 5).error(), "exec_trap: the service has ended");
}

TEST_F(ServiceMachine, OpensAreCappedPerCallAndByTheServicesStillAlive) {
    // Does not arm a call, so repeated opens count against the same one.
    auto in_this_call = [&] {
        return exec_local::open_service(host(), {.path = "/usr/bin/svc", .argv = {"svc"}, .env = {}, .root = "/"});
    };
    machine->arm_call();
    ASSERT_TRUE(in_this_call());
    auto second = in_this_call();
    ASSERT_TRUE(second) << second.error();
    // Two services are alive here, below the limit of four, so it is the cap per call that refuses
    // the third.
    EXPECT_EQ(in_this_call().error(), "exec_call_cap: at most 2 services open per call");
    EXPECT_EQ(open_by_digest_exchange(), "ok"); // the next export call opens again
    auto fourth = open_local();
    ASSERT_TRUE(fourth) << fourth.error();
    // A new call was armed, so the cap per call is not the reason. The two first services, the
    // exchange's and the fourth are all alive.
    EXPECT_EQ(open_local().error(), "exec_call_cap: at most 4 services run at once on this machine");
    ASSERT_FALSE(svc::tick(host(), *fourth, 0));
    EXPECT_TRUE(open_local()); // an ended service no longer counts
    // Four alive and the one that trapped, which keeps its place in the table although it no
    // longer counts towards the limit.
    EXPECT_EQ(services().services.size(), 5u);
}

TEST_F(ServiceMachine, ABootRefusalOrAProgramStartsNoServiceAndAnEmptyArgvIsNamedService) {
    testing::LogRecords records{std::string(kServiceLog)};
    // Two arguments make the guest's boot refuse, and the refusal must leave nothing in the table.
    EXPECT_EQ(open_local({"svc", "--refuse"}).error(), "svc_err: nope");
    EXPECT_TRUE(services().services.empty());
    EXPECT_EQ(open_local({}, {}, "/usr/bin/tool").error(),
              "exec_unsupported_world: /usr/bin/tool is a program, not a service");

    machine->arm_call();
    // The service's name in the log comes from argv, and with none given it falls back to
    // "service".
    auto unnamed = open_local({});
    ASSERT_TRUE(unnamed) << unnamed.error();
    bool named = false;
    for (const auto& [level, text] : records.take())
        if (text == "service booted service=service root=/srv") named = true;
    EXPECT_TRUE(named);

    // Dropping an idle service ends its thread, which gives its slot back.
    svc::drop(host(), *unnamed);
    // The entry leaves the table at once, but the thread ends in its own time, so its closing line
    // has to be waited for below.
    EXPECT_TRUE(services().services.empty());
    EXPECT_TRUE(testing_support::eventually([&] {
        for (const auto& [level, text] : records.take())
            if (text == "service ended service=service") return true;
        return false;
    }));
}

TEST_F(ServiceMachine, TheDiskOpenRefusesInItsOrderAndAnAgentsServiceIsNotTheOwners) {
    // Both the path and the site list are wrong here, and the path is the one reported. The next
    // open keeps the bad list with a good path, which brings out the other refusal.
    EXPECT_EQ(open_local({"svc"}, {{"VORTEL_NET_SITES", "not a site"}}, "/nowhere").error(),
              "exec_unknown_image: there is no program at /nowhere");
    EXPECT_EQ(open_local({"svc"}, {{"VORTEL_NET_SITES", "not a site"}}).error(),
              "exec_io: the machine could not say which sites this service may reach, so it was not started");
    // Without the leading slash the same file is still found.
    auto relative = open_local({"svc"}, {}, "usr/bin/svc");
    EXPECT_TRUE(relative) << relative.error();

    auto store = std::make_shared<testing::AskedSecretStore>();
    // A copy, so the machine's own settings stay as they are. The changed store and check take
    // effect only through the new runner made from it.
    auto local = std::make_shared<ExecLocalHost>(*host().machine->exec->local);
    local->secrets = store;
    local->built = std::make_shared<ServiceBuiltHere>();
    services().runner = service_runner(*engine, local);
    auto owners = open_local({"svc"});
    ASSERT_TRUE(owners) << owners.error();
    // "kept" is the guest's own word for an answer that was no error. It is not the value of a
    // secret.
    EXPECT_EQ(service_text_of(get(*owners, "/k")->body), "kept");
    EXPECT_EQ(store->asked_for, std::vector<std::string>{"local svc"});

    auto agent = open_local({"svc"}, {{"VORTEL_WRITES_AS", "guest rw agent1 /home/agent1"}, {"SHOWN", "1"}});
    ASSERT_TRUE(agent) << agent.error();
    // The boot logs the names in its environment. VORTEL_WRITES_AS is missing, so the variable
    // that marks the run as an agent's is not passed on to the guest.
    EXPECT_EQ(svc::drain_log(host(), *agent), (std::vector<std::string>{"booted", "SHOWN"}));
    EXPECT_EQ(service_text_of(get(*agent, "/k")->body),
              "secrets are kept for this machine's owner, and this run is not the owner's");
    // Still one question, the owner's: the agent's was refused before it reached the store.
    EXPECT_EQ(store->asked_for.size(), 1u);

    machine->arm_call();
    // Comes last because this signed grant, with just the "app" rung, refuses both kinds of open
    // from here on.
    host().grant.grant =
        std::make_shared<const Grant>(Grant{.label = "m", .rungs = {{.name = "app", .budget = {}}}, .is_signed = true});
    EXPECT_EQ(open_local().error(), "exec_refused: this machine may not run programs");
    EXPECT_EQ(open_by_digest_exchange(), "exec_refused: this machine may not run programs");
}

// Letting go of the machine while a service boots or answers a request ends
// the open or the request in the halt's words, whether the waiting call or
// the service's own thread sees the halt first, and the service is ended
// either way. Neither ends of itself within the test's waits.
TEST_F(ServiceMachine, AnOpenOrARequestLetGoOfEndsInTheHaltsWords) {
    testing::LogRecords guest{std::string(logging::kGuestTarget)};
    // The machine's own limit of 90 s is far beyond the 30 s waited for below, so it cannot be
    // what ends the call.
    machine->deadline_ms = 90'000;
    const auto spinning = [&] { return guest.take_holding("spinning"); };
    struct Case {
        std::string_view what;
        std::vector<std::string> argv;
        std::string path; // empty: the boot spins
    };
    // Three arguments make the guest spin in its boot, so the first case never has a service to
    // send to. The second boots normally and spins in the request.
    for (const auto& c : {Case{"an open", {"svc", "spin", "boot"}, ""}, Case{"a request", {"svc"}, "/s"}}) {
        auto halt = std::make_shared<std::atomic<bool>>(false);
        std::optional<uint32_t> opened;
        auto called = std::async(std::launch::async, [&]() -> std::string {
            // Opened inside the task and before the open, so the halt covers both calls made
            // there.
            const wasm::wasi::StopScope stop(halt);
            auto id = open_local(c.argv);
            if (!id) return id.error();
            opened = *id;
            if (c.path.empty()) return "opened";
            auto answered = get(*id, c.path);
            return answered ? "answered" : answered.error();
        });
        // The halt is raised only once the guest has said it is spinning, so it meets a running
        // guest and not a call that has yet to begin.
        ASSERT_TRUE(testing_support::eventually(spinning)) << c.what << ": the service never began to spin";
        halt->store(true);
        ASSERT_EQ(called.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
        EXPECT_EQ(called.get(), "exec_trap: the machine was stopped by its holder") << c.what;
        // A service that was opened stays in the table as ended, while an open that was halted
        // must leave no entry behind.
        if (opened) EXPECT_EQ(get(*opened, "/e").error(), "exec_trap: the service has ended") << c.what;
        else EXPECT_TRUE(services().services.empty()) << c.what;
    }
}

// A request the halt stopped is told as the halt's and one that ran past its
// time as a deadline, whichever thread answers first.
TEST_F(ServiceMachine, AHaltedRequestIsToldAsTheHaltAndAnOverrunAsItsDeadline) {
    testing::LogRecords guest{std::string(logging::kGuestTarget)};
    machine->deadline_ms = 90'000;
    testing::expect_halt_or_overrun_words({
        .call = [&](bool halted) -> std::string {
            (void)guest.take();
            // The records of an earlier run are dropped first, or `began` would see the old
            // "spinning" and take this run as begun.
            auto id = open_local();
            if (!id) return id.error();
            // Set after the open, which arms a call of its own. By call_budget_ms, 220 ms left
            // gives a request 200 ms, while the halted run keeps its full time so that only the
            // halt can end it first.
            if (!halted) services().call_deadline = SvcClock::now() + std::chrono::milliseconds(220);
            auto answered = get(*id, "/s");
            return answered ? "answered" : answered.error();
        },
        .began = [&] { return guest.take_holding("spinning"); },
        .halted_words = "exec_trap: the machine was stopped by its holder",
        .overrun_words = "exec_deadline: the program ran past the deadline of the call that started it",
    });
}

// On a computer that runs two guests at once.
class ServiceMachineWithSlots : public ServiceMachine {
  protected:
    // Everything else is as in the base fixture. SetUp calls this before it builds the engine, so
    // the slots exist when the machine boots.
    EngineOptions engine_options() const override {
        EngineOptions o = EngineOptions::driver(2);
        o.pooling = 2;
        return o;
    }
};

TEST_F(ServiceMachineWithSlots, AServiceHoldsARunSlotForItsLifeAndOneThatGetsNoneNeverBoots) {
    RunSlots& slots = *engine->run_slots;
    auto id = open_local();
    ASSERT_TRUE(id) << id.error();
    // One of the two slots is the service's, and the machine itself holds none: both are free
    // again once the service is dropped.
    EXPECT_EQ(slots.free_now(), 1u);
    ASSERT_TRUE(get(*id, "/e"));
    EXPECT_EQ(slots.free_now(), 1u); // held between calls too

    svc::drop(host(), *id);
    // The slot is given back when the service's thread ends, shortly after the drop returns, so
    // the test polls for it.
    EXPECT_TRUE(testing_support::eventually([&] { return slots.free_now() == 2; }));

    // Both slots are held until the end of the test, so the open below has none to get and can
    // only wait for its deadline.
    auto taken = slots.try_acquire();
    auto also = slots.try_acquire();
    ASSERT_TRUE(taken && also);
    machine->arm_call();
    services().call_deadline = SvcClock::now() + std::chrono::milliseconds(120);
    testing::LogRecords records{std::string(kServiceLog)};
    // Called directly because open_local would arm a new call and undo the short deadline set
    // above.
    EXPECT_EQ(
        exec_local::open_service(host(), {.path = "/usr/bin/svc", .argv = {"svc"}, .env = {}, .root = "/"}).error(),
        "exec_deadline: the service could not start in time: this computer is running as many programs as it "
        "can at once");
    for (const auto& [level, text] : records.take())
        EXPECT_EQ(text.find("booted"), std::string::npos) << text; // no boot ran
    // An open that got no slot leaves no entry, and the log above shows that no boot was reported
    // either.
    EXPECT_TRUE(services().services.empty());
}

// Waiting for a run slot on a busy computer ends the same two ways.
TEST_F(ServiceMachineWithSlots, AHaltWhileWaitingForARunSlotIsToldAsTheHaltAndAnOverrunAsItsDeadline) {
    machine->deadline_ms = 90'000;
    // Keeps the run slots taken for as long as the test runs, so each open stays at the wait for a
    // slot.
    const testing::BusySlots busy(*engine->run_slots);
    // A service that gets no slot never boots and can log nothing, so there is no sign to wait for
    // and `began` answers true at once. The call is armed by hand so that the shortened deadline
    // holds for the open itself.
    testing::expect_halt_or_overrun_words({
        .call = [&](bool halted) -> std::string {
            machine->arm_call();
            if (!halted) services().call_deadline = SvcClock::now() + std::chrono::milliseconds(120);
            auto id = exec_local::open_service(host(), {.path = "/usr/bin/svc", .argv = {"svc"}, .env = {}, .root = "/"});
            return id ? "opened" : id.error();
        },
        .began = [] { return true; },
        .halted_words = "exec_trap: the machine was stopped by its holder",
        .overrun_words = "exec_deadline: the service could not start in time: this computer is running as many "
                         "programs as it can at once",
    });
}

} // namespace
} // namespace zemlar_workload
