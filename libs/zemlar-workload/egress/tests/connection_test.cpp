// Connections on a machine's host state: opening under the grant's rules,
// the table, closing and letting go, the entry check after a grant change,
// and the streams and datagrams their background tasks feed.
#include "loopback_carrier.hpp"
#include "test_links.hpp"

#include "zemlar-workload/egress/connection.hpp"
#include "zemlar-workload/egress/pool.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/app_host.hpp"
#include "zemlar-workload/egress/tasks.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/svc_host.hpp"
#include "zemlar-workload/trace/host.hpp"
#include "zemlar-workload/wake.hpp"

#include "base/rt_asio.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using testing::MemoryLink;
using testing::TestCarrier;
using testing_support::eventually;

// A grant with a single site. The defaults let a QUIC connection carry both streams and datagrams;
// tests that need raw TCP or UDP must name those kinds, since "stream" doesn't cover them.
Grant connection_grant(std::vector<std::string> kinds = {"stream", "datagram"},
                       std::vector<std::string> pinned = {"203.0.113.7"}, Budget budget = {}) {
    Grant g;
    g.is_signed = true;
    g.grid.mode = "open";
    g.rungs = {Rung{"egress", budget}};
    g.sites = {{"api.example.com", 443, std::move(kinds), std::move(pinned), 0}};
    return g;
}

// The refusal a call answered, or "<ok>" when it did not refuse.
template <class T> std::string connection_refusal(const std::expected<T, std::string>& answer) {
    // Lets a test compare one string whether the call succeeded or not, so an unexpected success
    // shows as "<ok>" in the failure text.
    return answer ? std::string("<ok>") : answer.error();
}

std::vector<uint8_t> connection_bytes(size_t n, uint8_t fill = 'b') { return std::vector<uint8_t>(n, fill); }

// One machine's host state around the test carrier, with a wake handle that counts.
struct ConnectionRig {
    explicit ConnectionRig(Grant grant = connection_grant()) : carrier(std::make_shared<TestCarrier>()) {
        run.machine = std::make_shared<MachineParts>();
        run.machine->egress = std::make_shared<EgressHost>(carrier);
        run.machine->egress->wake->set(wakes);
        // Generous enough not to cut an ordinary test short. Tests about time replace it with a
        // short deadline or clear it.
        run.machine->call_deadline = std::chrono::steady_clock::now() + 30s;
        regrant(std::move(grant));
        run.trace = std::make_shared<TraceBuffer>();
    }
    // Swaps the grant but keeps the meter, so use booked under the earlier grant still counts
    // under the new one.
    void regrant(Grant grant) {
        run.grant = GrantContext{
            .grant = std::make_shared<const Grant>(std::move(grant)), .meter = meter, .flags_taken_at = {}};
    }
    // Scripts the carrier's answer to a connect, so it has to be called before the open that
    // should receive this link.
    std::shared_ptr<MemoryLink> next_link(std::optional<uint32_t> max_datagram = 1200, std::string protocol = "h3") {
        auto link = std::make_shared<MemoryLink>(max_datagram, std::move(protocol));
        carrier->play_link(LinkAnswer(link));
        return link;
    }
    // A connection to api.example.com over the next scripted link.
    std::pair<uint32_t, std::shared_ptr<MemoryLink>> open(std::string_view protocol = "h3") {
        auto link = next_link(1200, std::string(protocol));
        auto id = egress::open_connection(run, "api.example.com", 443, protocol);
        // A failed open is reported here and the test goes on with id 0, which isn't a number the
        // table hands out: ids start from 1.
        EXPECT_TRUE(id) << id.error();
        return {id.value_or(0), link};
    }
    EgressHost& host() { return *run.machine->egress; }
    // at throws for an unknown id, so a wrong number fails the test instead of creating an empty
    // entry.
    EgressConnection& entry(uint32_t id) { return *host().connections.at(id); }
    // Drains the whole trace, so events of other kinds are lost as well and a second call sees
    // just what was recorded in between. Tests use this to start counting afresh.
    std::vector<TraceEvent> events(std::string_view kind) {
        std::vector<TraceEvent> out;
        for (TraceEvent& e : run.trace->drain(1024))
            if (e.kind == kind) out.push_back(std::move(e));
        return out;
    }
    // Bytes booked this minute on the egress rung, or 0 when the record has no such rung.
    uint64_t egress_units() {
        for (RungUse& u : Grant::usage_record(*meter, *run.grant.grant))
            if (u.name == "egress") return u.units_this_minute;
        return 0;
    }
    // Counts calls rather than bytes: an open books a call but no units.
    uint64_t egress_calls() {
        for (RungUse& u : Grant::usage_record(*meter, *run.grant.grant))
            if (u.name == "egress") return u.calls_this_minute;
        return 0;
    }

    std::shared_ptr<TestCarrier> carrier;
    // Outlives each regrant, as the grant context merely shares it.
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::shared_ptr<WakeHandle> wakes = std::make_shared<WakeHandle>();
    RunHost run;
};

std::string connection_event_field(const TraceEvent& e, std::string_view name) {
    for (const auto& [k, v] : e.fields)
        if (k == name) return v;
    // Kept apart from a field that is present but empty.
    return "<none>";
}

// Each case gets its own rig, so the refusal count and the call count belong to that case alone. A
// refusal must leave no connect behind and book no call.
TEST(EgressConnectionOpen, TargetsTheGrantRefusesAreAnsweredInWordsBeforeAnyConnect) {
    struct Case {
        const char* what;
        std::string name;
        uint16_t port;
        std::string protocol;
        std::string want;
        Grant grant = connection_grant();
        // False for the empty name, the one refusal here that leaves no trace event.
        bool recorded = true;
    };
    // The order of the checks shows in the cases: port 0 is tried with a name the grant doesn't
    // hold, and the answer is about the port, so the port is judged before the site is looked up.
    // The last two cases have a granted site with no pin at all, or with just loopback and private
    // ones, and both end as having no address.
    const Case cases[] = {
        {"tcp needs its own kind", "api.example.com", 443, "tcp",
         "egress_refused: api.example.com is allowed for connections and datagrams only"},
        {"empty name", "", 443, "h3", "egress_refused: an address is needed, like https://api.example.com/",
         connection_grant(), false},
        {"bracketed", "[::1]", 443, "h3", "egress_refused: machines reach the internet by name, not by address"},
        {"colon", "a:b", 443, "h3", "egress_refused: machines reach the internet by name, not by address"},
        {"dotted quad", "10.1.2.3", 443, "h3", "egress_refused: machines reach the internet by name, not by address"},
        {"port 0 before the lookup", "other.example", 0, "h3", "egress_refused: 0 isn't a port"},
        {"ungranted", "other.example", 443, "h3", "egress_refused: this machine isn't allowed to reach other.example"},
        {"protocol too long", "api.example.com", 443, std::string(256, 'p'),
         "egress_refused: a protocol name is 1 to 255 printable characters"},
        {"protocol with a space", "api.example.com", 443, "h 3",
         "egress_refused: a protocol name is 1 to 255 printable characters"},
        {"no pins", "api.example.com", 443, "h3",
         "egress_unreachable: api.example.com has no address on record yet; try again in a moment",
         connection_grant({"stream"}, {})},
        {"only this computer's", "api.example.com", 443, "h3",
         "egress_unreachable: api.example.com has no address on record yet; try again in a moment",
         connection_grant({"stream"}, {"127.0.0.1", "10.0.0.5"})},
    };
    for (const Case& c : cases) {
        ConnectionRig rig(c.grant);
        auto id = egress::open_connection(rig.run, c.name, c.port, c.protocol);
        ASSERT_FALSE(id) << c.what;
        EXPECT_EQ(id.error(), c.want) << c.what;
        // The refusal has to come before the carrier is asked for anything.
        EXPECT_TRUE(rig.carrier->connects().empty()) << c.what;
        EXPECT_EQ(rig.egress_calls(), 0u) << c.what;
        EXPECT_EQ(rig.events("egress.refused").size(), c.recorded ? 1u : 0u) << c.what;
    }
}

TEST(EgressConnectionOpen, OpensByTheGrantedSpellingAndNumbersEntriesFromOne) {
    ConnectionRig rig;
    rig.next_link();
    // Upper case and a trailing dot still match the granted name, and 255 characters is the
    // longest protocol name allowed; the refusal test covers 256.
    auto id = egress::open_connection(rig.run, "API.Example.Com.", 443, std::string(255, 'p'));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 1u);
    // The entry keeps the grant's spelling, not the caller's.
    EXPECT_EQ(rig.entry(1).name, "api.example.com");
    EXPECT_EQ(rig.entry(1).protocol, "h3"); // the link's settled protocol
    const auto opened = rig.events("egress.open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(connection_event_field(opened[0], "name"), "api.example.com");
    EXPECT_EQ(connection_event_field(opened[0], "verdict"), "ok");
    // One successful open books one call.
    EXPECT_EQ(rig.egress_calls(), 1u);

    // "TCP" is a QUIC protocol name, never the raw transport.
    rig.next_link();
    // The name is compared with its case: lower-case "tcp" would ask for the raw transport, which
    // this grant lacks.
    ASSERT_TRUE(egress::open_connection(rig.run, "api.example.com", 443, "TCP"));
    EXPECT_EQ(rig.carrier->connects().back().transport, "quic");
    EXPECT_EQ(rig.carrier->connects().back().protocol, "TCP");

    // Past the last id the count starts again from 1, skipping ids in use.
    rig.host().next_connection = UINT32_MAX;
    rig.next_link();
    EXPECT_EQ(egress::open_connection(rig.run, "api.example.com", 443, "h3").value_or(0), UINT32_MAX);
    rig.next_link();
    // After UINT32_MAX the count passes over 1 and 2, which are in use, and settles on 3.
    EXPECT_EQ(egress::open_connection(rig.run, "api.example.com", 443, "h3").value_or(0), 3u);
}

// Checks two separate limits: rows in the table, which closed connections still fill, and
// connections live at once.
TEST(EgressConnectionOpen, TheTableAndTheConnectionFigureLimitOpens) {
    ConnectionRig rig;
    for (uint32_t i = 0; i < egress::kMaxTableEntries; ++i) {
        auto [id, link] = rig.open();
        // Closed but not dropped. The row stays taken while the live count falls, so the table
        // limit is reached without meeting the limit of 16 at once.
        egress::close_connection(rig.run, id, 0, "");
    }
    EXPECT_EQ(connection_refusal(egress::open_connection(rig.run, "api.example.com", 443, "h3")),
              "egress_budget: this machine holds 256 connections; close one first");
    // Dropping one entry frees its row, and the next open must succeed.
    egress::drop_connection(rig.run, 7);
    rig.open();

    struct Case {
        uint32_t concurrent;
        uint64_t live;
        uint32_t pooled;
        std::string want; // empty: it opens
    };
    // A figure of 0 falls back to 16, and 500 is held down to 128. In the last case 1 live, 3
    // pooled and the new connection make 5 against a figure of 4.
    const Case cases[] = {
        {0, 16, 0, "egress_budget: 16 connections at once; close one to open another"},
        {0, 15, 0, ""},
        {500, 128, 0, "egress_budget: 128 connections at once; close one to open another"},
        {500, 127, 0, ""},
        {4, 1, 3, ""}, // the carrier is asked to shed its pooled ones first
    };
    for (const Case& c : cases) {
        ConnectionRig figures(connection_grant({"stream"}, {"203.0.113.7"}, Budget{.concurrent = c.concurrent}));
        // Sets the live counter directly, which reaches the limit without opening that many links.
        figures.host().live->store(c.live);
        figures.carrier->set_pooled(c.pooled);
        figures.next_link();
        auto id = egress::open_connection(figures.run, "api.example.com", 443, "h3");
        EXPECT_EQ(id ? std::string() : id.error(), c.want) << c.concurrent << " " << c.live;
        if (c.pooled > 0) {
            // The figure of 4 less 1 live and 1 new leaves 2, the number handed to the carrier.
            EXPECT_EQ(figures.carrier->sheds(), std::vector<uint32_t>{2});
        }
        // Opening costs no bytes, whether it succeeds or is refused.
        EXPECT_EQ(figures.egress_units(), 0u);
    }
}

// Two kinds of timeout: too little time to start at all, and a connect that gets no answer. The
// second text depends on the transport, as QUIC has a handshake to finish.
TEST(EgressConnectionOpen, AnOpenWithoutTimeLeftOrAnAnswerEndsWithTheTimeoutTexts) {
    ConnectionRig rig(connection_grant({"stream", "tcp"}));
    // 40 ms still lies ahead, yet it is too little to start a connect, so the carrier must not be
    // asked.
    rig.run.machine->call_deadline = std::chrono::steady_clock::now() + 40ms;
    EXPECT_EQ(connection_refusal(egress::open_connection(rig.run, "api.example.com", 443, "h3")),
              "egress_timeout: this call has no time left to reach the internet");
    EXPECT_TRUE(rig.carrier->connects().empty());

    struct Case {
        std::string protocol;
        std::string want;
    };
    for (const Case& c : {Case{"h3", "egress_timeout: api.example.com didn't finish the handshake in time"},
                          Case{"tcp", "egress_timeout: api.example.com didn't answer in time"}}) {
        // Empties the trace, so that the single event expected below belongs to this round.
        rig.events("egress.open");
        rig.run.machine->call_deadline = std::chrono::steady_clock::now() + 300ms;
        // Scripts a connect without an answer, which leaves the call deadline as the thing that
        // ends it.
        rig.carrier->play_link(std::nullopt);
        EXPECT_EQ(connection_refusal(egress::open_connection(rig.run, "api.example.com", 443, c.protocol)), c.want);
        const auto opened = rig.events("egress.open");
        ASSERT_EQ(opened.size(), 1u);
        // A timed-out open is still recorded, with the kind of error as its verdict.
        EXPECT_EQ(connection_event_field(opened[0], "verdict"), "egress_timeout");
    }
}

TEST(EgressConnectionLife, CloseLetGoAndLooksLeaveTheirRecords) {
    ConnectionRig rig;
    auto [id, link] = rig.open();
    // An unknown id is passed over quietly; the single close event below shows that it left no
    // record.
    egress::close_connection(rig.run, 99, 0, "unknown");
    // The reason is longer than what is passed on: 300 characters are cut to 256.
    egress::close_connection(rig.run, id, 7, std::string(300, 'r'));
    // A second close changes nothing. The link keeps code 7, and there is still one event.
    egress::close_connection(rig.run, id, 8, "twice");
    ASSERT_TRUE(link->closed_with());
    EXPECT_EQ(link->closed_with()->first, 7u);
    EXPECT_EQ(link->closed_with()->second.size(), 256u);
    const auto closes = rig.events("egress.close");
    ASSERT_EQ(closes.size(), 1u);
    ASSERT_GE(closes[0].fields.size(), 2u);
    // The order of the last two fields is part of the check: the duration first, then the
    // protocol.
    EXPECT_EQ(closes[0].fields[closes[0].fields.size() - 2].first, "ms");
    EXPECT_EQ(closes[0].fields.back(), (std::pair<std::string, std::string>{"alpn", "h3"}));
    EXPECT_EQ(connection_event_field(closes[0], "status"), "7");
    EXPECT_EQ(connection_refusal(egress::open_stream(rig.run, id, true)),
              "egress_io: the connection to api.example.com is closed");
    // Unlike close, opening a stream on an unknown id answers an error.
    EXPECT_EQ(connection_refusal(egress::open_stream(rig.run, 99, true)),
              "egress_io: 99 is not a connection of this machine");

    // Letting go of an open one closes it as "let go".
    auto [second, second_link] = rig.open();
    egress::drop_connection(rig.run, second);
    EXPECT_EQ(second_link->closed_with()->second, "let go");
    // The earlier close event was drained above, so this one comes from letting go.
    EXPECT_EQ(rig.events("egress.close").size(), 1u);
    EXPECT_FALSE(rig.host().connections.contains(second));

    // Inside a look nothing opens and a close leaves no record; the sites are still listed.
    auto [third, third_link] = rig.open();
    rig.run.in_look = true;
    EXPECT_EQ(connection_refusal(egress::open_connection(rig.run, "api.example.com", 443, "h3")),
              "egress_refused: reading a machine never reaches the internet");
    // Listing the sites needs no network, so it still works inside a look.
    EXPECT_EQ(egress::grants(rig.run).size(), 1u);
    egress::close_connection(rig.run, third, 0, "");
    EXPECT_TRUE(third_link->closed_with());
    // The trace was drained after the second connection went, so an event here could only come
    // from the third.
    EXPECT_TRUE(rig.events("egress.close").empty());
}

// A call the connection can't serve is refused and leaves it open, whereas losing the grant
// altogether closes it at the next call.
TEST(EgressConnectionChecks, NeedsAndGrantChangesRefuseOrCloseAsTheyShould) {
    ConnectionRig rig(connection_grant({"stream", "datagram", "tcp", "udp"}));
    auto [tcp, tcp_link] = rig.open("tcp");
    auto [udp, udp_link] = rig.open("udp");
    EXPECT_EQ(connection_refusal(egress::send_datagram(rig.run, tcp, connection_bytes(1))),
              "egress_refused: a TCP connection carries no datagrams");
    EXPECT_EQ(connection_refusal(egress::open_stream(rig.run, udp, true)),
              "egress_refused: a UDP flow carries no streams");
    // Using the wrong kind of call is no reason to close either of them.
    EXPECT_FALSE(rig.entry(tcp).closed);
    EXPECT_FALSE(rig.entry(udp).closed);

    auto [quic, link] = rig.open();
    auto stream = egress::open_stream(rig.run, quic, true);
    ASSERT_TRUE(stream);
    // Takes datagrams away but leaves streams, so the same connection refuses one and goes on with
    // the other.
    rig.regrant(connection_grant({"stream"}));
    EXPECT_EQ(connection_refusal(egress::send_datagram(rig.run, quic, connection_bytes(1))),
              "egress_refused: api.example.com is allowed for connections only");
    EXPECT_TRUE(egress::write(rig.run, quic, *stream, connection_bytes(3), false));
    // With datagrams no longer allowed there is no size to report.
    EXPECT_FALSE(egress::max_datagram(rig.run, quic));

    // "fetch" covers no connection at all. The grant change alone closes nothing here; the write
    // below runs the check that does.
    rig.regrant(connection_grant({"fetch"}));
    EXPECT_EQ(connection_refusal(egress::write(rig.run, quic, *stream, connection_bytes(3), false)),
              "egress_refused: api.example.com is no longer allowed for this machine");
    EXPECT_TRUE(rig.entry(quic).closed);
    EXPECT_EQ(link->closed_with()->second, "no longer allowed");
    // The closed entry stays in the table and answers later calls with the same words.
    EXPECT_EQ(connection_refusal(egress::read(rig.run, quic, *stream, 10)),
              "egress_refused: api.example.com is no longer allowed for this machine");
}

// Here no call touches the connections: the sweep itself has to find the ones the new grant no
// longer covers.
TEST(EgressConnectionChecks, TheSweepClosesWhatANewGrantTakesAwayAndWakesTheMachine) {
    ConnectionRig rig(connection_grant({"stream", "tcp"}));
    auto [quic, quic_link] = rig.open();
    auto [tcp, tcp_link] = rig.open("tcp");
    // Registered before the grant changes, to see that the sweep passes the new grant on to runs
    // already going.
    auto run_egress = EgressHost::for_run(rig.run.machine->egress, rig.run.grant, false, rig.run.trace.get());

    Grant next = connection_grant({"stream"});
    // The number tells the new grant from the old one in the check on the run's view.
    next.generation = 2;
    rig.regrant(next);
    const uint64_t before = rig.wakes->wakes.load();
    EgressHost::revoke_sweep(rig.run);
    EXPECT_FALSE(rig.entry(quic).closed);
    // The raw TCP connection goes because its kind was taken away; the QUIC one is covered by
    // "stream" and stays.
    EXPECT_EQ(rig.entry(tcp).closed_reason,
              std::optional<std::string>("egress_refused: api.example.com is no longer allowed for this machine"));
    EXPECT_EQ(tcp_link->closed_with()->second, "no longer allowed");
    // Exactly one wake for the sweep that closed a connection.
    EXPECT_EQ(rig.wakes->wakes.load(), before + 1);
    EXPECT_EQ(run_egress->view().grant.grant->generation, 2u);

    // A spent day closes nothing; a closed grid closes what is left.
    rig.carrier->set_allowance({.state = EgressAllowance::State::UsedUp, .resets_in = 59s});
    EgressHost::revoke_sweep(rig.run);
    EXPECT_FALSE(rig.entry(quic).closed);
    // The used-up allowance holds back new connections, as the refusal below shows, while streams
    // on an open one still start, write and read.
    auto stream = egress::open_stream(rig.run, quic, true);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(egress::write(rig.run, quic, *stream, connection_bytes(2), false));
    EXPECT_TRUE(egress::read(rig.run, quic, *stream, 10));
    EXPECT_EQ(connection_refusal(egress::open_connection(rig.run, "api.example.com", 443, "h3")),
              "egress_budget: this computer's internet allowance for today is used up; resets in 59 s");
    rig.carrier->set_allowance({.state = EgressAllowance::State::Available, .resets_in = {}});
    // The site is still granted, but a closed grid overrides that and gives its own reason.
    next.grid.mode = "closed";
    rig.regrant(next);
    EgressHost::revoke_sweep(rig.run);
    EXPECT_EQ(rig.entry(quic).closed_reason,
              std::optional<std::string>("egress_refused: machines on a closed grid can't reach the internet"));
}

// A service or app the machine started sees the machine's grant as it is
// when the machine calls it, even when the call itself is refused.
TEST(EgressConnectionChecks, ServiceRequestsTicksAndAppFramesHandRunsTheMachinesCurrentGrantFirst) {
    using Call = std::function<bool(RunHost&)>;
    // Id 7 exists in none of the rigs, so all three calls fail. What matters is that the grant was
    // handed on before they did.
    const std::pair<std::string_view, Call> calls[] = {
        {"request", [](RunHost& run) { return bool(svc::request(run, 7, {})); }},
        {"tick", [](RunHost& run) { return bool(svc::tick(run, 7, 0)); }},
        {"frame", [](RunHost& run) { return bool(app::frame(run, 7, {})); }},
    };
    for (const auto& [name, call] : calls) {
        ConnectionRig rig(connection_grant({"tcp"}));
        // Stands in for a service or app run that was started under the first grant.
        auto run_egress = EgressHost::for_run(rig.run.machine->egress, rig.run.grant, false, rig.run.trace.get());
        Grant next = connection_grant({"tcp"});
        next.generation = 2;
        rig.regrant(next);
        EXPECT_FALSE(call(rig.run)) << name << ": no service or app 7 runs here";
        // The run sees generation 2 although the call was refused.
        EXPECT_EQ(run_egress->view().grant.grant->generation, 2u) << name;
    }
}

// Starts from an empty slot, which for_run has to fill. The carrier it puts there refuses
// connections in words instead of leaving callers with a null pointer.
TEST(EgressRunRecords, ARunOfAMachineWithoutInternetGetsTheNoInternetCarrier) {
    std::shared_ptr<EgressHost> slot;
    auto run = EgressHost::for_run(slot, {}, true, nullptr);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->carrier->standing().state, EgressAllowance::State::LendsNone);
    EXPECT_TRUE(run->view().look);
    // The run draws on the same buffer pool as its machine, so their bytes count together.
    EXPECT_EQ(run->pool, slot->pool);
    auto tcp = run->view().carrier->connect_tcp({}, {}).get();
    EXPECT_EQ(tcp.error().message(), "egress_refused: this computer carries no TCP connections for its machines yet");
    auto udp = run->view().carrier->connect_udp({}, {}).get();
    EXPECT_EQ(udp.error().message(), "egress_refused: this computer carries no UDP for its machines yet");
    EXPECT_EQ(slot->runs.size(), 1u);
    // Letting the run go leaves its record behind until the next for_run. The count of 1
    // afterwards is the new run's record alone.
    run.reset();
    auto again = EgressHost::for_run(slot, {}, false, nullptr);
    EXPECT_EQ(slot->runs.size(), 1u); // the gone run's record was dropped
}

// Follows one stream through reading, its end, and the drop of its entry once both sides are
// finished.
TEST(EgressConnectionStreams, ReadsHandBackWhatTheFarEndSentAndItsEnd) {
    ConnectionRig rig;
    auto [id, link] = rig.open();
    auto stream = egress::open_stream(rig.run, id, true);
    ASSERT_TRUE(stream);
    EXPECT_EQ(*stream, 1u);
    // Keeps its own hold on the far side's pipes, which are still needed after the machine's entry
    // is gone.
    testing::FarStream far = link->opened().at(0);
    // Nothing has come yet: the read answers at once with no bytes and no end, rather than
    // waiting.
    EXPECT_EQ(egress::read(rig.run, id, 1, 100).value(), (std::pair{std::vector<uint8_t>{}, false}));

    // 100 KiB is more than one network read of 64 KiB, so the reader needs several steps before it
    // sees the end.
    far.to_machine->push(connection_bytes(100 * 1024), true);
    // The reader runs in the background. Waiting for the end mark means all the bytes are
    // buffered, which makes the sizes below exact.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rig.entry(id).streams.at(1).recv->mutex);
        return rig.entry(id).streams.at(1).recv->fin_seen;
    }));
    // Asking for 0 bytes is treated as asking for 1.
    EXPECT_EQ(egress::read(rig.run, id, 1, 0).value().first.size(), 1u);
    // With the byte just read this makes 60 KiB, leaving 40 KiB of the 100.
    auto first = egress::read(rig.run, id, 1, 60 * 1024 - 1).value();
    EXPECT_EQ(first.first.size(), 60u * 1024 - 1);
    EXPECT_FALSE(first.second);
    auto second = egress::read(rig.run, id, 1, 60 * 1024).value();
    EXPECT_EQ(second.first.size(), 40u * 1024);
    // The end is reported together with the last bytes, not by a further empty read.
    EXPECT_TRUE(second.second);
    // Reading past the end stays harmless and repeats it.
    EXPECT_EQ(egress::read(rig.run, id, 1, 10).value(), (std::pair{std::vector<uint8_t>{}, true}));
    // 1 + 61,439 + 40,960 = 102,400, so each byte was counted once.
    EXPECT_EQ(rig.entry(id).bytes_in, 100u * 1024);
    EXPECT_EQ(rig.egress_units(), 100u * 1024);

    // The read side is already at its end, so finishing the write side completes the stream and
    // its entry goes.
    ASSERT_TRUE(egress::write(rig.run, id, 1, connection_bytes(5), true));
    EXPECT_EQ(connection_refusal(egress::read(rig.run, id, 1, 10)),
              "egress_io: stream 1 is not open on this connection");
    // The five queued bytes still arrive although the entry is gone, because its destructor leaves
    // the writer running.
    EXPECT_EQ(far.to_far->drain(5).size(), 5u);
}

// Three limits in turn: the size of one write, the room in the stream's queue, and the machine's
// bytes out in a minute.
TEST(EgressConnectionStreams, WritesAreBoundedBySizeRoomAndTheMinutesFigure) {
    ConnectionRig rig;
    // Without a call deadline, the write's own wait of about 3 seconds is what ends the stalled
    // write below.
    rig.run.machine->call_deadline.reset();
    auto [id, link] = rig.open();
    ASSERT_TRUE(egress::open_stream(rig.run, id, true));
    // Exactly the largest write, which also fills the whole 256 KiB stream window.
    EXPECT_TRUE(egress::write(rig.run, id, 1, connection_bytes(262'144), false));
    EXPECT_EQ(connection_refusal(egress::write(rig.run, id, 1, connection_bytes(262'145), false)),
              "egress_too_large: one write may carry 262144 bytes");
    // Takes everything out again, so the stalled part starts with an empty queue.
    EXPECT_EQ(link->opened().at(0).to_far->drain(262'144).size(), 262'144u);

    // A far end that takes nothing: one byte in flight, 200 KiB waiting, 100 KiB more has no room.
    {
        std::lock_guard lock(link->opened().at(0).to_far->mutex);
        link->opened().at(0).to_far->stalled = true;
    }
    ASSERT_TRUE(egress::write(rig.run, id, 1, connection_bytes(1), false));
    // Waits until the single byte has left the queue and is in flight; from then on it no longer
    // counts as unsent.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(link->opened().at(0).to_far->mutex);
        return !link->opened().at(0).to_far->stuck_writes.empty();
    }));
    ASSERT_TRUE(egress::write(rig.run, id, 1, connection_bytes(200 * 1024), false));
    const auto start = std::chrono::steady_clock::now();
    // 200 KiB are waiting and 100 more would make 300, over the window of 256. The write waits for
    // room and then gives up.
    EXPECT_EQ(connection_refusal(egress::write(rig.run, id, 1, connection_bytes(100 * 1024), false)),
              "egress_timeout: api.example.com isn't taking data yet; try again");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 6s); // a loaded machine may answer late, never much later

    // The minute's outbound figure counts every sender of the machine.
    ConnectionRig minute;
    auto [other, other_link] = minute.open();
    ASSERT_TRUE(egress::open_stream(minute.run, other, true));
    // Books the whole minute's figure directly on the host, so a single further byte is too much
    // even though this stream has sent nothing.
    minute.host().book_bytes_out(8'388'608);
    const std::string refused = connection_refusal(egress::write(minute.run, other, 1, connection_bytes(1), false));
    // The seconds until the reset depend on the clock, so just the fixed start of the text is
    // compared.
    EXPECT_TRUE(refused.starts_with("egress_budget: 8388608 bytes out a minute; resets in ")) << refused;
}

// Streams opened here and those from the far end have separate counts, and a stream with one side
// refuses the other.
TEST(EgressConnectionStreams, StreamCountsAndOneWayStreamsAreKeptApart) {
    ConnectionRig rig;
    auto [id, link] = rig.open();
    // Passing false opens a stream that sends and has no receiving half.
    ASSERT_EQ(egress::open_stream(rig.run, id, false).value_or(0), 1u);
    EXPECT_EQ(connection_refusal(egress::read(rig.run, id, 1, 10)), "egress_io: stream 1 only sends");
    link->far_open(false);
    // An error and "nothing yet" both count as not there, so the wait goes on until the far end's
    // stream is accepted.
    ASSERT_TRUE(eventually([&] { return egress::accept_stream(rig.run, id).value_or(std::nullopt).has_value(); }));
    EXPECT_EQ(connection_refusal(egress::write(rig.run, id, 2, connection_bytes(1), false)),
              "egress_io: stream 2 was opened by the far end to send only");
    // Seven more and the one-way stream make 8. The stream from the far end isn't counted among
    // them, or the last of these would fail.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(egress::open_stream(rig.run, id, true));
    EXPECT_EQ(connection_refusal(egress::open_stream(rig.run, id, true)),
              "egress_budget: 8 streams at once on one connection; finish one first");

    link->set_silent(true);
    ConnectionRig silent;
    auto [quiet, quiet_link] = silent.open();
    // The link stops answering, so the open below can only end when its time runs out.
    quiet_link->set_silent(true);
    silent.run.machine->call_deadline = std::chrono::steady_clock::now() + 300ms;
    EXPECT_EQ(connection_refusal(egress::open_stream(silent.run, quiet, true)),
              "egress_timeout: api.example.com isn't taking a new stream yet; try again");
}

// Drives the reader task directly on a buffer and a pipe, without a connection around it.
TEST(EgressConnectionStreams, TheReaderAsksForNoMoreThanFitsAndKeepsNoMoreThanItAsked) {
    // A pool of 1,000 bytes makes the reader ask for 1,000.
    auto small = std::make_shared<EgressBufferPool>(1000);
    auto buffer = std::make_shared<RecvBuffer>(small);
    auto pipe = std::make_shared<testing::MemoryPipe>();
    auto wake = std::make_shared<WakeSlot>();
    // Passes each read on to the pipe with its size limit, so the test can see what the reader
    // asked for.
    struct PipeHalf final : EgressRecvHalf {
        std::shared_ptr<testing::MemoryPipe> p;
        void read(size_t max, LinkDone<Chunk> done) override { p->read(max, std::move(done)); }
    };
    auto half = std::make_shared<PipeHalf>();
    half->p = pipe;
    // Makes the pipe hand over 500 bytes more than it is asked for; with 1,500 pushed, a request
    // for 1,000 gets them all.
    pipe->surplus = 500;
    pipe->push(connection_bytes(1500));
    auto task = egress::start_reader(buffer, half, wake);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(buffer->mutex);
        return buffer->error.has_value();
    }));
    {
        std::lock_guard lock(buffer->mutex);
        // The 1,000 bytes that had credit are kept and the extra 500 are cut off.
        EXPECT_EQ(buffer->buffered, 1000u);
        EXPECT_EQ(*buffer->error, "egress_io: the connection sent more than the machine asked for");
    }
    task->stop();
    pipe->fail(EgressError{}); // lets go of the read the stopped task left waiting

    // The second part uses a pool of the usual size, so the stream window is what limits the
    // reader.
    auto full = std::make_shared<RecvBuffer>(std::make_shared<EgressBufferPool>());
    auto far = std::make_shared<testing::MemoryPipe>();
    auto far_half = std::make_shared<PipeHalf>();
    far_half->p = far;
    far->push(connection_bytes(250'000));
    auto reader = egress::start_reader(full, far_half, wake);
    // An empty pipe with a reader waiting means that all 250,000 bytes are buffered and the next
    // request is out.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(far->mutex);
        return far->bytes.empty() && far->reader;
    }));
    {
        std::lock_guard lock(far->mutex);
        // 262,144 - 250,000 = 12,144, which is less than the usual network read of 65,536.
        EXPECT_EQ(far->last_ask, 12'144u);
    }
    // Stopped first, so the failure that releases the waiting read is ignored instead of being
    // stored as an error.
    reader->stop();
    far->fail(EgressError{});
}

TEST(EgressConnectionDatagrams, DatagramsAreSizedChargedQueuedAndDroppedWhenFull) {
    ConnectionRig rig(connection_grant({"stream", "datagram", "udp"}));
    auto [udp, udp_link] = rig.open("udp");
    ASSERT_TRUE(egress::send_datagram(rig.run, udp, connection_bytes(100)));
    // 100 bytes of payload and 48 of overhead.
    EXPECT_EQ(rig.egress_units(), 148u);
    EXPECT_EQ(udp_link->datagrams_sent().size(), 1u);
    // 1,200 is the link's limit and still goes; one byte more is refused below.
    EXPECT_TRUE(egress::send_datagram(rig.run, udp, connection_bytes(1200)));
    EXPECT_EQ(connection_refusal(egress::send_datagram(rig.run, udp, connection_bytes(1201))),
              "egress_too_large: a datagram to api.example.com may be 1200 bytes now");
    EXPECT_EQ(egress::max_datagram(rig.run, udp), std::optional<uint32_t>(1200));

    auto [id, link] = rig.open();
    const uint64_t wakes_before = rig.wakes->wakes.load();
    // Each datagram carries its own number, which lets the reads below check the order.
    for (uint8_t i = 0; i < 65; ++i)
        link->far_datagram(std::vector<uint8_t>{i});
    // Queued and dropped must add up to all 65 before the counts mean anything, as they are taken
    // in by a background task.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rig.entry(id).shared->mutex);
        return rig.entry(id).shared->datagrams.size() + rig.entry(id).shared->dropped_datagrams == 65;
    }));
    // The queue holds 64, so the last of the 65 is the one dropped.
    EXPECT_EQ(rig.entry(id).shared->dropped_datagrams, 1u);
    EXPECT_EQ(rig.wakes->wakes.load(), wakes_before + 1); // the first datagram only
    // Oldest first: a full queue turns away the newcomer and keeps what it has.
    EXPECT_EQ(egress::recv_datagram(rig.run, id).value(), std::optional(std::vector<uint8_t>{0}));
    EXPECT_EQ(egress::recv_datagram(rig.run, id).value(), std::optional(std::vector<uint8_t>{1}));

    auto stream = egress::open_stream(rig.run, id, true);
    ASSERT_TRUE(stream);
    // Empties the queue so that recv_datagram has nothing left to hand out and must answer with
    // the close error.
    rig.entry(id).shared->datagrams.clear();
    link->far_close(EgressError{EgressErrorKind::Io, "the far end went away"});
    ASSERT_TRUE(eventually([&] { return rig.entry(id).shared->ended().has_value(); }));
    // One failure of the link shows up in the same words on streams, accepts and datagrams.
    EXPECT_EQ(connection_refusal(egress::read(rig.run, id, *stream, 10)), "egress_io: the far end went away");
    EXPECT_EQ(connection_refusal(egress::accept_stream(rig.run, id)), "egress_io: the far end went away");
    EXPECT_EQ(connection_refusal(egress::recv_datagram(rig.run, id)), "egress_io: the far end went away");
    // The connection that the far end closed no longer counts as live.
    EXPECT_EQ(rig.host().live_connections(), 1u); // the UDP one
}

// A datagram is charged when the machine takes it, so the budget has to be checked before it
// leaves the queue.
TEST(EgressConnectionDatagrams, ASpentDayRefusesTakingADatagramAndKeepsIt) {
    ConnectionRig rig(connection_grant({"datagram"}, {"203.0.113.7"}, Budget{.units_per_day = 10}));
    auto [id, link] = rig.open();
    link->far_datagram(connection_bytes(4));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rig.entry(id).shared->mutex);
        return !rig.entry(id).shared->datagrams.empty();
    }));
    // Spends the whole day's 10 bytes directly on the meter.
    rig.meter->book(RungKind::Egress, 10);
    const auto refused = egress::recv_datagram(rig.run, id);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("egress_budget: 10 bytes a day")) << refused.error();
    std::lock_guard lock(rig.entry(id).shared->mutex);
    // Still queued after the refusal, so the budget costs the machine no data.
    EXPECT_EQ(rig.entry(id).shared->datagrams.size(), 1u);
}

// A wake is due when something arrives in an empty queue or buffer, or when a stream fails.
TEST(EgressConnectionWakes, EachArrivalForAnIdleMachineWakesItOnce) {
    ConnectionRig rig;
    auto [id, link] = rig.open();
    auto count = [&] { return rig.wakes->wakes.load(); };
    uint64_t seen = count();
    link->far_open(true);
    // The first stream is still waiting to be accepted, so the second one adds no wake.
    link->far_open(true);
    ASSERT_TRUE(eventually([&] { return count() == seen + 1; }));
    ASSERT_TRUE(egress::open_stream(rig.run, id, true));
    seen = count();
    // The first bytes into an empty receive buffer wake the machine.
    link->opened().at(0).to_machine->push(connection_bytes(3));
    ASSERT_TRUE(eventually([&] { return count() == seen + 1; }));
    seen = count();
    // The reader takes its next read's credit after the wake: wait until that read is out.
    const std::shared_ptr<testing::MemoryPipe> pipe = link->opened().at(0).to_machine;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(pipe->mutex);
        return pipe->bytes.empty() && pipe->reader;
    }));
    // The machine's counters tell that it is woken and what its buffers hold.
    const Counters counters = TraceHost::stats(rig.run, {}, "");
    EXPECT_NE(std::find(counters.begin(), counters.end(), std::pair<std::string, uint64_t>{"feature.egress-wake", 1}),
              counters.end());
    // The buffered bytes and the credit of the read the reader has out.
    EXPECT_EQ(counters.back(), (std::pair<std::string, uint64_t>{"egress.held", rig.host().pool->used()}));
    // At least the 3 bytes pushed above; the credit of the waiting read comes on top.
    EXPECT_GE(counters.back().second, 3u);
    link->opened().at(0).to_machine->fail(EgressError{EgressErrorKind::Io, "reset"});
    // The failure wakes the machine although 3 bytes are still unread, unlike further data, which
    // would not.
    ASSERT_TRUE(eventually([&] { return count() == seen + 1; }));
    // Bytes received before the failure are handed out first, and the error follows on the next
    // read.
    EXPECT_EQ(egress::read(rig.run, id, 1, 10).value().first.size(), 3u);
    EXPECT_EQ(connection_refusal(egress::read(rig.run, id, 1, 10)), "egress_io: reset");
}

// The pool has a shared part and a reserve for each index of each holder, so one greedy holder
// can't shut the others out.
TEST(EgressBufferPoolShares, EveryHolderKeepsItsReserveWhenTheSharedPartIsGone) {
    auto pool = std::make_shared<EgressBufferPool>();
    EgressBufferPool::Holder greedy(pool);
    // Each of the two indexes takes its own reserve and half of the shared part, which together
    // use up all of the shared part.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(greedy.take(i, EgressBufferPool::kReserve + EgressBufferPool::kShared / 2));
    EXPECT_FALSE(greedy.take(0, 1));
    EgressBufferPool::Holder late(pool);
    EXPECT_TRUE(late.take(0, 65'536));
    // The reserve of 65,536 is used up and the shared part is empty, so even one byte more is
    // refused.
    EXPECT_FALSE(late.take(0, 1));
    EXPECT_TRUE(late.take(1, 65'536));
    // The greedy holder is above its reserve, so these 10 bytes return to the shared part, where
    // the late holder can take them.
    greedy.give(0, 10);
    EXPECT_TRUE(late.take(0, 10));
    {
        // Takes 100 bytes from its own reserve, and they go back when the holder leaves this
        // scope.
        EgressBufferPool::Holder gone(pool);
        ASSERT_TRUE(gone.take(0, 100));
    }
    // The greedy holder's bytes less the 10 it gave back, then the late holder's two reserves and
    // those 10. Nothing is left of the holder that went.
    EXPECT_EQ(pool->used(), 2 * (EgressBufferPool::kReserve + EgressBufferPool::kShared / 2) - 10 + 65'536 * 2 + 10);
}

// Goes through a real socket, so this also covers the carrier's UDP path, which the memory links
// leave out.
TEST(EgressConnectionLoopback, AUdpFlowCarriesDatagramsToARealSocketAndBack) {
    asio::io_context io;
    // Port 0 lets the system pick a free port, which the rig is told below.
    asio::ip::udp::socket echo(io, {asio::ip::address_v4::loopback(), 0});
    // Echoes a single datagram. The thread is joined when the test ends, and until the datagram
    // comes it blocks in receive_from.
    std::jthread answering([&] {
        std::array<uint8_t, 2048> buf{};
        asio::ip::udp::endpoint from;
        std::error_code ec;
        const size_t n = echo.receive_from(asio::buffer(buf), from, 0, ec);
        if (!ec) echo.send_to(asio::buffer(buf.data(), n), from, 0, ec);
    });
    ConnectionRig rig(connection_grant({"udp"}));
    // Points the carrier's UDP traffic at the echo socket, as the grant itself holds just the
    // pinned public address.
    rig.carrier->set_loopback_ports(0, echo.local_endpoint().port());
    auto id = egress::open_connection(rig.run, "api.example.com", 443, "udp");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(rig.entry(*id).protocol, "udp");
    ASSERT_TRUE(egress::send_datagram(rig.run, *id, std::vector<uint8_t>{'h', 'i'}));
    std::optional<std::vector<uint8_t>> back;
    // recv_datagram answers with nothing while the echo is under way, so it is asked again until
    // the datagram is there.
    ASSERT_TRUE(eventually([&] {
        auto got = egress::recv_datagram(rig.run, *id);
        if (got && *got) back = **got;
        return back.has_value();
    }));
    EXPECT_EQ(*back, (std::vector<uint8_t>{'h', 'i'}));
    // One datagram out and one back, each 2 bytes and 48 of overhead: 100 in all.
    EXPECT_EQ(rig.egress_units(), 2u * (2 + egress::kUdpOverhead));
    egress::close_connection(rig.run, *id, 0, "done");
}

} // namespace
} // namespace zemlar_workload
