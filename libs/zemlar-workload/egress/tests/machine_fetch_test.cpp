// A booted machine's guest reaches a granted name through `egress.fetch`, and
// holds a TCP connection to one across console exchanges; a program run the
// machine starts resolves a granted name and moves bytes over an egress flow
// to it: servers on loopback stand in for the sites the hub pinned.
#include "echo_server.hpp"
#include "fetch_guest.hpp"
#include "loopback_carrier.hpp"

#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/flow_streams.hpp"
#include "zemlar-workload/egress/headers.hpp"
#include "zemlar-workload/egress/names.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_grant.hpp"
#include "zemlar-workload/surfaces.hpp"
#include "zemlar-workload/tests/components.hpp"
#include "zemlar-workload/wake.hpp"

#include "base/rt_asio.hpp"
#include "testing/http_server.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace zemlar_workload {
namespace {

using testing::kEgressGuestFrame;
using testing::LoopbackEchoServer;
using testing::kEgressGuestWorld;
using testing::kFetcherBody;
using testing::kFetcherImports;

// Gives the frame's output, or the error in a "<failed: ...>" form that no expected text here
// matches, so a call that failed shows its reason in the test's output.
std::string egress_console_text(const ExportOutcome<ConsoleFrame>& out) {
    if (!out.result) return "<failed: " + out.result.error().text() + ">";
    return {out.result->output.begin(), out.result->output.end()};
}

// Only the characters themselves, with no newline or end mark: "o" becomes the single byte 111
// that the connector guest compares with.
std::vector<uint8_t> typed(std::string_view text) { return {text.begin(), text.end()}; }

// A signed grant on an open grid with the `egress` rung and api.example.com
// pinned at the test carrier's address, allowed for `kinds`.
BootContext egress_guest_context(std::vector<std::string> kinds, std::shared_ptr<EgressCarrier> carrier) {
    // The guests ask for this name on port 443, and the test carrier goes to loopback only for a
    // target that holds kPinnedAddress, so the site entry has to keep all three. What differs
    // between tests is the list of kinds: "fetch" for the fetching guest, "tcp" for the connector.
    Grant grant;
    grant.is_signed = true;
    grant.grid.mode = "open";
    grant.rungs = {Rung{"egress", {}}};
    grant.sites = {{"api.example.com", 443, std::move(kinds), {std::string(testing::kPinnedAddress)}, 0}};
    // One record serves both the grant and the boot context, so the two count into the same place.
    auto meter = std::make_shared<HostRecord>();
    BootContext context;
    context.grant = GrantContext{.grant = std::make_shared<const Grant>(grant), .meter = meter, .flags_taken_at = {}};
    context.meter = meter;
    context.egress = std::move(carrier);
    return context;
}

TEST(MachineEgress, AGuestReadsAGrantedSitesAnswerAndIsRefusedAnUngrantedOneInWords) {
    // The certificate has to name api.example.com and not the loopback address, because the
    // carrier keeps the site's name in the URL and only turns the connection to this port.
    testing_support::HttpServer site(testing_support::HttpServer::Options{
        .tls = true, .bind_address = "127.0.0.1", .dns_names = {"api.example.com"}});
    site.enqueue(testing_support::Response::text(200, "hello from the site"));

    auto workload = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(workload) << workload.error().text();
    const auto image = testing::component(
        "egress-guest", testing::core(kFetcherBody + testing::kHandleOnly, kFetcherImports), kEgressGuestWorld);
    WorkloadPool pool(*workload, {.deadline_ms = 20'000}, (*workload)->run_slots);

    // The port and the CA file both come from the running server. A carrier made without them
    // would answer this unscripted fetch with Unreachable.
    const BootContext context =
        egress_guest_context({"fetch"}, std::make_shared<testing::TestCarrier>(site.port(), site.ca_file()));
    auto booted = pool.instantiate(image, nullptr, context, 80, 24);
    ASSERT_TRUE(booted);
    MachineInstance& machine = *booted;

    EXPECT_EQ(egress_console_text(machine.exchange(typed("https://api.example.com/hello"), 0, 0, 0)),
              "hello from the site");
    // Checks the request as the site got it: exactly one, with the path from the typed URL, the
    // machine's own user agent and no x-obrixnet- header passed on to the outside.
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

    // The refusal comes back as text on the console, without the "<failed: " mark, so the guest
    // itself stays usable after it. The count below is still 1, so nothing more reached the site.
    EXPECT_EQ(egress_console_text(machine.exchange(typed("https://other.example/"), 0, 0, 0)),
              "egress_refused: this machine isn't allowed to reach other.example");
    EXPECT_EQ(site.requests().size(), 1u);
    // A body cut short reaches the guest as the failure, never as the whole answer.
    site.enqueue(testing_support::Response::text(200, "the first half").cut_short());
    // Only the start is compared, since the rest is the HTTP library's own wording. The carrier
    // adds "the answer was cut short: " and reports the failure as Io, because it is neither a
    // timeout nor an answer over the size limit.
    EXPECT_TRUE(egress_console_text(machine.exchange(typed("https://api.example.com/half"), 0, 0, 0))
                    .starts_with("egress_io: the answer was cut short: "));

    // A computer that lends no internet refuses in words too.
    auto offline =
        pool.instantiate(image, nullptr, BootContext{.grant = context.grant, .meter = context.meter}, 80, 24);
    // Same image, same grant and same meter as the first machine, with only the egress carrier
    // left out. The refusal below therefore comes from the lack of a carrier and not from the
    // grant.
    ASSERT_TRUE(offline);
    EXPECT_EQ(egress_console_text(offline->exchange(typed("https://api.example.com/hello"), 0, 0, 0)),
              "egress_refused: this computer lends no internet access");
}

// Each call but the drop ends with the address the host writes its result to, and the guest passes
// 600: a non-zero byte there is an error, with the text's address and length at 604 and 608. The
// drop gives no result. It leaves the old handle number in the guest's global, so after "x" a test
// has to send "o" again before it writes or reads.
const std::string kConnectorImports = R"(
  (import "obrix:net/egress@0.1.0" "[static]connection.open" (func $open (param i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/egress@0.1.0" "[method]connection.open-stream" (func $open_stream (param i32 i32 i32)))
  (import "obrix:net/egress@0.1.0" "[method]connection.write" (func $write (param i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/egress@0.1.0" "[method]connection.read" (func $read (param i32 i32 i32 i32)))
  (import "obrix:net/egress@0.1.0" "[resource-drop]connection" (func $drop (param i32)))
)";

// "o" opens a TCP connection to api.example.com and its stream; "w<bytes>"
// writes the bytes; "r" shows what came back; "x" lets the connection go.
// A refusal is shown as it is.
const std::string kConnectorBody = kEgressGuestFrame + R"(
  (global $conn (mut i32) (i32.const 0))
  (global $stream (mut i32) (i32.const 0))
  (data (i32.const 500) "api.example.com")
  (data (i32.const 520) "tcp")
  (data (i32.const 700) "opened")
  (data (i32.const 710) "sent")
  (data (i32.const 720) "let go")
  (func $refused (result i32) (call $frame (i32.load (i32.const 604)) (i32.load (i32.const 608))))
  (func (export "exchange") (param $in i32) (param $len i32) (param i64 i32 i32) (result i32)
    (local $c i32)
    (local.set $c (i32.load8_u (local.get $in)))
    (if (i32.eq (local.get $c) (i32.const 111)) (then
      (call $open (i32.const 500) (i32.const 15) (i32.const 443) (i32.const 520) (i32.const 3) (i32.const 600))
      (if (i32.load8_u (i32.const 600)) (then (return (call $refused))))
      (global.set $conn (i32.load (i32.const 604)))
      (call $open_stream (global.get $conn) (i32.const 1) (i32.const 600))
      (if (i32.load8_u (i32.const 600)) (then (return (call $refused))))
      (global.set $stream (i32.load (i32.const 604)))
      (return (call $frame (i32.const 700) (i32.const 6)))))
    (if (i32.eq (local.get $c) (i32.const 119)) (then
      (call $write (global.get $conn) (global.get $stream) (i32.add (local.get $in) (i32.const 1))
                   (i32.sub (local.get $len) (i32.const 1)) (i32.const 0) (i32.const 600))
      (if (i32.load8_u (i32.const 600)) (then (return (call $refused))))
      (return (call $frame (i32.const 710) (i32.const 4)))))
    (if (i32.eq (local.get $c) (i32.const 120)) (then
      (call $drop (global.get $conn))
      (return (call $frame (i32.const 720) (i32.const 6)))))
    (call $read (global.get $conn) (global.get $stream) (i32.const 100) (i32.const 600))
    (if (i32.load8_u (i32.const 600)) (then (return (call $refused))))
    (call $frame (i32.load (i32.const 604)) (i32.load (i32.const 608))))
)";

// A booted connector guest whose grant allows api.example.com for TCP, the
// carrier taking it to the echo server.
struct EchoMachineRig {
    // A constructor can't use the ASSERT macros, as they return from the function they stand in. A
    // failed setup leaves `booted` empty instead, so each test has to check it before it touches
    // the machine.
    EchoMachineRig() {
        auto workload = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        if (!workload) {
            ADD_FAILURE() << workload.error().text();
            return;
        }
        pool.emplace(*workload, WorkloadLimits{.deadline_ms = 20'000}, (*workload)->run_slots);
        // Has to come before a guest sends "o", as the carrier chooses the loopback server at the
        // time of the connect. UDP gets 0 and stays unreachable.
        carrier->set_loopback_ports(echo.port(), 0);
        const auto image = testing::component(
            "egress-guest", testing::core(kConnectorBody + testing::kHandleOnly, kConnectorImports), kEgressGuestWorld);
        auto instance = pool->instantiate(image, nullptr, egress_guest_context({"tcp"}, carrier), 80, 24);
        // A failed boot isn't reported here; the test's own check of `booted` is what fails.
        if (instance) booted.emplace(std::move(*instance));
    }
    // Members are destroyed from the last to the first: the machine goes before the pool it came
    // from, then the rig's share of the carrier, and the echo server last, so the far end outlives
    // the machine that talks to it.
    LoopbackEchoServer echo;
    // The machine's context holds the other share. The rig keeps this one so that tests can still
    // read connects().
    std::shared_ptr<testing::TestCarrier> carrier = std::make_shared<testing::TestCarrier>();
    std::optional<WorkloadPool> pool;
    std::optional<MachineInstance> booted;
};

TEST(MachineConnections, AGuestHoldsATcpConnectionAcrossExchangesAndIsWokenByItsAnswer) {
    EchoMachineRig rig;
    ASSERT_TRUE(rig.booted);
    MachineInstance& machine = *rig.booted;
    LoopbackEchoServer& echo = rig.echo;
    const auto& carrier = rig.carrier;
    ASSERT_TRUE(machine.wake);
    auto woken = std::make_shared<WakeHandle>();
    // Set before the first exchange, so that no answer can arrive without a handle to note it.
    machine.wake->set(woken);

    EXPECT_EQ(egress_console_text(machine.exchange(typed("o"), 0, 0, 0)), "opened");
    for (std::string_view word : {"ping", "pong"}) {
        // The guest strips the leading "w" and writes the rest: "wping" sends the 4 bytes of
        // "ping". "sent" tells only that the host took the bytes, so the loop waits for the wake
        // before it reads.
        EXPECT_EQ(egress_console_text(machine.exchange(typed("w" + std::string(word)), 0, 0, 0)), "sent");
        ASSERT_TRUE(testing_support::eventually([&] { return woken->pending(); })) << word;
        EXPECT_EQ(egress_console_text(machine.exchange(typed("r"), 0, 0, 0)), word);
    }
    EXPECT_EQ(echo.seen(), "pingpong");

    const auto connects = carrier->connects();
    // One connect for two words shows that the exchanges shared a connection.
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].transport, "tcp");
    const auto events = machine.host().trace->drain(1024);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const TraceEvent& e) { return e.kind == "egress.open"; }));

    // Letting the handle go closes the connection: the far end sees its end.
    EXPECT_EQ(egress_console_text(machine.exchange(typed("x"), 0, 0, 0)), "let go");
    // The end travels over a real socket to the server's side, so the test has to wait for it
    // instead of checking once.
    EXPECT_TRUE(testing_support::eventually([&] { return echo.ended(); }));
    const auto closed = machine.host().trace->drain(1024);
    EXPECT_TRUE(
        std::any_of(closed.begin(), closed.end(), [](const TraceEvent& e) { return e.kind == "egress.close"; }));
}

TEST(MachineConnections, ANewCarrierTakesTheNextConnectionAndANewGrantClosesTheOnesItNoLongerAllows) {
    EchoMachineRig rig;
    ASSERT_TRUE(rig.booted);
    MachineInstance& machine = *rig.booted;
    // Both carriers lead to the same echo server, so a successful open alone wouldn't tell which
    // one was used. The two connects() checks below do: one entry here and none in the rig's own
    // carrier.
    auto next = std::make_shared<testing::TestCarrier>();
    next->set_loopback_ports(rig.echo.port(), 0);
    machine.attach_network(next);
    EXPECT_EQ(egress_console_text(machine.exchange(typed("o"), 0, 0, 0)), "opened");
    EXPECT_EQ(next->connects().size(), 1u);
    EXPECT_TRUE(rig.carrier->connects().empty());

    // A changed copy is applied because the machine holds its grant as a shared object that others
    // read too. Clearing the sites takes away api.example.com, and the higher generation marks the
    // copy as the newer grant.
    auto narrower = std::make_shared<Grant>(*machine.host().grant.grant);
    narrower->sites.clear();
    narrower->generation += 1;
    machine.apply_grant(narrower, machine.host().grant.meter);
    // This uses the connection opened before the grant changed. The refusal names the site, and
    // the wait below shows that the connection was really closed and not merely barred to the
    // guest.
    EXPECT_EQ(egress_console_text(machine.exchange(typed("wping"), 0, 0, 0)),
              "egress_refused: api.example.com is no longer allowed for this machine");
    EXPECT_TRUE(testing_support::eventually([&] { return rig.echo.ended(); }));
    // The machine's other holders of its grant learn it too.
    const MachineParts& parts = *machine.host().machine;
    // These compare pointers, so each holder has to have the very grant object applied above; a
    // copy with equal contents would fail.
    EXPECT_EQ(parts.keeper->slot().held->grant, narrower);
    EXPECT_EQ(parts.vault->slot().held->grant, narrower);
    EXPECT_EQ(parts.surfaces->grants->snapshot().grant.grant, narrower);
}

// The program-side sockets host comes later; this drives the run's egress
// door the way its lookup, connect and streams will.
TEST(MachineFlows, AProgramRunResolvesAGrantedNameAndItsBytesReachTheSiteThroughAFlow) {
    EchoMachineRig rig;
    ASSERT_TRUE(rig.booted);
    MachineInstance& machine = *rig.booted;
    LoopbackEchoServer& echo = rig.echo;
    auto woken = std::make_shared<WakeHandle>();
    machine.wake->set(woken);

    RunHost& host = machine.host();
    // The door is built from the machine's own egress state, grant and trace. That is why the flow
    // opened below shows in the machine's live count and its events in the machine's trace.
    auto door = EgressHost::for_run(host.machine->egress, host.grant, host.in_look, host.trace.get());
    // The run's own list names the same site, port and kind as the machine's grant.
    auto listed = sites::parse_run_sites("tcp=api.example.com:443");
    ASSERT_TRUE(listed) << listed.error();
    auto run = sockets::SocketsHost::create(door, *listed, true, "m", host.trace, "notes");
    // The odd capitals are on purpose: the lookup has to find the listed api.example.com whatever
    // the case of the letters.
    auto answers = sockets::resolve_addresses(run, "Api.Example.Com");
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 1u);
    // Connects by the address the lookup gave, as a program would, and not by name. The port has
    // to be 443, the one both the run's list and the grant carry.
    auto ticket = sockets::admit_flow(run, {.address = answers->front(), .port = 443, .flow_info = 0, .scope_id = 0},
                                      sockets::Transport::Tcp);
    ASSERT_TRUE(ticket) << ticket.error().message;
    auto slot = std::make_shared<ConnectSlot>();
    // The ticket is moved in, so it can't be used for a second open. The outcome arrives in the
    // slot, and the 30 second wait below is longer than the 10 seconds handed over here.
    EgressFlow::open_task(std::move(*ticket), std::chrono::seconds(10), door->wake, door, slot);
    ASSERT_TRUE(slot->wait_for(std::chrono::seconds(30)));
    EXPECT_TRUE(testing_support::eventually([&] { return woken->pending(); }));
    auto result = slot->take();
    // get_if gives null if the slot holds something other than a flow, so a failed open stops the
    // test at the next line.
    auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&result);
    ASSERT_TRUE(flow);
    // Shared by this test and the two streams below. `result` keeps its own pointer to the flow
    // until the test ends, so the close checked at the end comes from the last FlowHold going away
    // and not from the flow object being destroyed.
    auto hold = std::make_shared<FlowHold>(*flow);
    EXPECT_EQ(host.machine->egress->live->load(), 1u);

    FlowOutput out(hold);
    FlowInput in(hold);
    const std::string_view word = "ping";
    // Asks how much may be written before writing. An error counts as 0 and fails here, as the
    // word needs room for 4 bytes.
    ASSERT_GE(out.check_write().value_or(0), word.size());
    ASSERT_TRUE(out.write(std::vector<uint8_t>(word.begin(), word.end())));
    ASSERT_TRUE(testing_support::eventually([&] { return echo.seen() == word; }));
    std::string back;
    // TCP may deliver the word in pieces and a read may find nothing yet, so the bytes are
    // gathered until at least 4 are in. The exact comparison below then also catches bytes too
    // many.
    ASSERT_TRUE(testing_support::eventually([&] {
        auto got = in.read(64);
        if (got) back.append(got->begin(), got->end());
        return back.size() >= word.size();
    }));
    EXPECT_EQ(back, word);
    // All echoed bytes have been read by now, so the door must not report more input.
    EXPECT_TRUE(door->input_waiting() == false);

    // The guest lets its streams go: the fin reaches the site and the flow closes.
    hold.reset();
    { FlowOutput gone_out = std::move(out); FlowInput gone_in = std::move(in); }
    // By here all three shares of the hold are gone: the test's own by reset, the streams' by
    // moving them into locals whose scope has ended.
    EXPECT_TRUE(testing_support::eventually([&] { return echo.ended(); }));
    // The count was 1 while the flow was open; back at 0, the machine no longer counts it.
    EXPECT_TRUE(testing_support::eventually([&] { return host.machine->egress->live->load() == 0; }));
    const auto events = host.trace->drain(1024);
    for (std::string_view kind : {"egress.open", "egress.close"})
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const TraceEvent& e) { return e.kind == kind; }))
            << kind;
}

} // namespace
} // namespace zemlar_workload
