// A booted machine's guest reaches a granted name through `egress.fetch`: a
// TLS server on loopback stands in for the site the hub pinned.
#include "loopback_carrier.hpp"

#include "zemlar-workload/egress/headers.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/components.hpp"

#include "base/rt.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zemlar_workload {
namespace {

constexpr std::string_view kFetcherWorld = R"(
world fetcher {
    import obrix:net/egress@0.1.0;
    use obrix:net/http@0.1.0.{request, response};
    use obrix:net/console@0.1.0.{frame};
    export boot: func(cols: u16, rows: u16) -> result<_, string>;
    export handle: func(req: request) -> result<response, string>;
    export exchange: func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<frame, string>;
}
)";

// Every exchange fetches the URL typed on the console, with the hub's own
// header beside it, and shows the answer's body or the refusal.
const std::string kFetcherImports = R"(
  (import "obrix:net/egress@0.1.0" "fetch"
    (func $fetch (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
)";
const std::string kFetcherBody = R"(
  (data (i32.const 300) "GET")
  (data (i32.const 320) "x-obrixnet-owner")
  (data (i32.const 340) "me")
  (func $frame (param $ptr i32) (param $len i32) (result i32)
    (i32.store8 (i32.const 32) (i32.const 0))
    (i32.store (i32.const 40) (local.get $ptr))
    (i32.store (i32.const 44) (local.get $len))
    (i64.store (i32.const 48) (i64.const 0))
    (i64.store (i32.const 56) (i64.const -1))
    (i32.const 32))
  (func (export "boot") (param i32 i32) (result i32)
    (i32.store8 (i32.const 16) (i32.const 0))
    (i32.const 16))
  (func (export "exchange") (param $in i32) (param $len i32) (param i64 i32 i32) (result i32)
    (i32.store (i32.const 360) (i32.const 320))
    (i32.store (i32.const 364) (i32.const 16))
    (i32.store (i32.const 368) (i32.const 340))
    (i32.store (i32.const 372) (i32.const 2))
    (call $fetch (local.get $in) (local.get $len) (i32.const 300) (i32.const 3) (i32.const 0) (i32.const 0)
                 (i32.const 360) (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 400))
    (if (i32.load8_u (i32.const 400))
      (then (return (call $frame (i32.load (i32.const 404)) (i32.load (i32.const 408))))))
    (call $frame (i32.load (i32.const 416)) (i32.load (i32.const 420))))
)";

std::string egress_console_text(const ExportOutcome<ConsoleFrame>& out) {
    if (!out.result) return "<failed: " + out.result.error().text() + ">";
    return {out.result->output.begin(), out.result->output.end()};
}

std::vector<uint8_t> typed(std::string_view text) { return {text.begin(), text.end()}; }

TEST(MachineEgress, AGuestReadsAGrantedSitesAnswerAndIsRefusedAnUngrantedOneInWords) {
    testing_support::HttpServer site(testing_support::HttpServer::Options{
        .tls = true, .bind_address = "127.0.0.1", .dns_names = {"api.example.com"}});
    site.enqueue(testing_support::Response::text(200, "hello from the site"));

    auto workload = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(workload) << workload.error().text();
    const auto image = testing::component(
        "fetcher", testing::core(kFetcherBody + testing::kHandleOnly, kFetcherImports), kFetcherWorld);
    WorkloadPool pool(*workload, {.deadline_ms = 20'000}, (*workload)->run_slots);

    Grant grant;
    grant.is_signed = true;
    grant.grid.mode = "open";
    grant.rungs = {Rung{"egress", {}}};
    grant.sites = {{"api.example.com", 443, {"fetch"}, {std::string(testing::kPinnedAddress)}, 0}};
    auto meter = std::make_shared<HostRecord>();
    BootContext context;
    context.grant = GrantContext{.grant = std::make_shared<const Grant>(grant), .meter = meter, .flags_taken_at = {}};
    context.meter = meter;
    context.egress = std::make_shared<testing::TestCarrier>(site.port(), site.ca_file());
    auto booted = pool.instantiate(image, nullptr, context, 80, 24);
    ASSERT_TRUE(booted);
    MachineInstance& machine = *booted;

    EXPECT_EQ(egress_console_text(machine.exchange(typed("https://api.example.com/hello"), 0, 0, 0)),
              "hello from the site");
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/hello");
    EXPECT_EQ(requests[0].header("user-agent"), std::string(egress::machine_user_agent()));
    EXPECT_TRUE(std::none_of(requests[0].headers.begin(), requests[0].headers.end(),
                             [](const auto& h) { return h.first.starts_with("x-obrixnet-"); }));
    const auto events = machine.host().trace->drain(1024);
    EXPECT_TRUE(
        std::any_of(events.begin(), events.end(), [](const TraceEvent& e) { return e.kind == "egress.fetch"; }));

    EXPECT_EQ(egress_console_text(machine.exchange(typed("https://other.example/"), 0, 0, 0)),
              "egress_refused: this machine isn't allowed to reach other.example");
    EXPECT_EQ(site.requests().size(), 1u);

    // A computer that lends no internet refuses in words too.
    auto offline = pool.instantiate(image, nullptr, BootContext{.grant = context.grant, .meter = meter}, 80, 24);
    ASSERT_TRUE(offline);
    EXPECT_EQ(egress_console_text(offline->exchange(typed("https://api.example.com/hello"), 0, 0, 0)),
              "egress_refused: this computer lends no internet access");
}

} // namespace
} // namespace zemlar_workload
