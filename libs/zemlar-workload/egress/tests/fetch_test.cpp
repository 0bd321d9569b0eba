// `egress.fetch` on a machine's host state: every check before the carrier,
// the charge and its settling, the slots, the time left and the records.
#include "loopback_carrier.hpp"

#include "zemlar-workload/egress/bodies.hpp"
#include "zemlar-workload/egress/fetch.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"

#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using testing::TestCarrier;

// Gives the smallest grant with which a fetch to api.example.com goes through: signed, an open
// grid, one egress rung carrying the budget, and one site on port 443 with the fetch kind and a
// public pinned address. Tests start from it and spoil one part at a time, so a refusal can be
// laid to that part alone.
Grant egress_fetch_grant(Budget budget = {}) {
    Grant g;
    g.is_signed = true;
    g.grid.mode = "open";
    g.rungs = {Rung{"egress", budget}};
    g.sites = {{"api.example.com", 443, {"fetch"}, {"203.0.113.7"}, 0}};
    return g;
}

// One machine run with its internet state around a scripted carrier.
struct EgressFetchRig {
    // With a shared host, the rig's own carrier isn't wired to anything: answers must be scripted,
    // and requests looked up, on the carrier of the rig that made the host. The meter, grant and
    // trace stay separate for each rig, so only what lives in the host, such as the count of live
    // connections, is common to both.
    explicit EgressFetchRig(Grant grant = egress_fetch_grant(), std::shared_ptr<EgressHost> shared = {})
        : carrier(std::make_shared<TestCarrier>()) {
        run.machine = std::make_shared<MachineParts>();
        run.machine->egress = shared ? shared : std::make_shared<EgressHost>(carrier);
        // Far enough off that time never decides a test, unless the test sets a nearer deadline
        // itself.
        run.machine->call_deadline = std::chrono::steady_clock::now() + 30s;
        run.grant = GrantContext{
            .grant = std::make_shared<const Grant>(std::move(grant)), .meter = meter, .flags_taken_at = {}};
        run.trace = std::make_shared<TraceBuffer>();
    }

    // The default request leaves its path empty, which takes the path from the URL. A path that is
    // given must match the URL's.
    std::expected<EgressResponse, std::string> fetch(std::string_view url, EgressRequest req = {"GET", "", {}, {}}) {
        return egress::fetch(run, url, std::move(req));
    }
    // Reads the charge back through the same meter and grant that the run charges against. With no
    // egress rung on record it gives a default RungUse.
    RungUse use() {
        for (RungUse& u : Grant::usage_record(*meter, *run.grant.grant))
            if (u.name == "egress") return u;
        return {};
    }
    // Draining empties the trace, and events of other kinds are dropped on the way. A second call
    // sees only what was recorded since the first, so a test can ask for just one kind per fetch.
    std::vector<TraceEvent> events(std::string_view kind) {
        std::vector<TraceEvent> out;
        for (TraceEvent& e : run.trace->drain(1024))
            if (e.kind == kind) out.push_back(std::move(e));
        return out;
    }

    std::shared_ptr<TestCarrier> carrier;
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    RunHost run;
};

// The :status entry is there to show that fetch keeps it from the guest: only x-r comes through,
// and only x-r counts towards the bytes in.
EgressResponse egress_ok_answer(size_t body = 2) {
    return EgressResponse{
        .status = 200, .headers = {{":status", "200"}, {"x-r", "1"}}, .body = std::vector<uint8_t>(body, 'k')};
}

TEST(EgressFetchChecks, RequestsThatCannotBeSentAreRefusedBeforeTheCarrierAndUncharged) {
    struct Case {
        const char* what;
        std::string url;
        EgressRequest req;
        std::string want;
        // Edits this case's copy of the grant before the rig is built; left empty, the grant stays
        // as it is and the request alone is at fault.
        std::function<void(Grant&)> grant = {};
    };
    // The size cases sit just past their limits: a body of 1048577 bytes is one over, and a header
    // value of 65536 bytes fills the head limit by itself, so its name and the other parts push it
    // over.
    const Case cases[] = {
        {"method", "https://api.example.com/", {"ge-t", "", {}, {}}, "egress_refused: ge-t isn't a request method"},
        {"empty method", "https://api.example.com/", {"", "", {}, {}}, "egress_refused:  isn't a request method"},
        {"path",
         "https://api.example.com/hello",
         {"GET", "hello", {}, {}},
         "egress_refused: the address and the request's path disagree"},
        {"header",
         "https://api.example.com/",
         {"GET", "", {{"x-a", "1\n2"}}, {}},
         "egress_refused: the x-a header can't carry line breaks"},
        {"body",
         "https://api.example.com/",
         {"POST", "", {}, std::vector<uint8_t>(1'048'577, 'b')},
         "egress_too_large: a request body may be 1048576 bytes"},
        {"head",
         "https://api.example.com/",
         {"GET", "", {{"x-pad", std::string(65'536, 'p')}}, {}},
         "egress_too_large: a request's headers may be 65536 bytes"},
        {"port",
         "https://api.example.com:8443/",
         {"GET", "", {}, {}},
         "egress_refused: this machine isn't allowed to reach api.example.com:8443"},
        {"kinds",
         "https://api.example.com/",
         {"GET", "", {}, {}},
         "egress_refused: api.example.com is allowed for connections, TCP connections and UDP only",
         [](Grant& g) {
             // Listed out of order on purpose: the refusal names the kinds in an order of its own,
             // not the grant's.
             g.sites[0].kinds = {"udp", "stream", "tcp"};
         }},
        {"no pins",
         "https://api.example.com/",
         {"GET", "", {}, {}},
         "egress_unreachable: api.example.com has no address on record yet; try again in a moment",
         [](Grant& g) { g.sites[0].addresses = {}; }},
        {"local pins",
         "https://api.example.com/",
         {"GET", "", {}, {}},
         "egress_unreachable: api.example.com has no address on record yet; try again in a moment",
         [](Grant& g) {
             // Loopback and private addresses don't count as pins, so a site with no others is
             // answered just like one with none.
             g.sites[0].addresses = {"127.0.0.1", "10.0.0.5"};
         }},
        {"unsigned",
         "https://api.example.com/",
         {"GET", "", {}, {}},
         "egress_refused: this machine has no internet access",
         [](Grant& g) { g.is_signed = false; }},
        {"range",
         "https://api.example.com/",
         {"GET", "", {}, {}},
         "egress_refused: machines on a closed grid can't reach the internet",
         [](Grant& g) { g.range = RangeRole{}; }},
        {"url",
         "http://api.example.com/",
         {"GET", "", {}, {}},
         "egress_refused: machines reach the internet over https only"},
    };
    for (const Case& c : cases) {
        // A fresh grant and rig for each case keep one case's edits, charges and events out of the
        // next.
        Grant g = egress_fetch_grant();
        if (c.grant) c.grant(g);
        EgressFetchRig rig(g);
        EXPECT_EQ(rig.fetch(c.url, c.req), std::unexpected(c.want)) << c.what;
        EXPECT_TRUE(rig.carrier->seen().empty()) << c.what;
        EXPECT_EQ(rig.use().units_this_minute, 0u) << c.what;
        EXPECT_TRUE(rig.events("egress.fetch").empty()) << c.what;
    }
}

TEST(EgressFetchChecks, OnlyPublicPinnedAddressesReachTheCarrierWithTheRequestAsChecked) {
    Grant g = egress_fetch_grant();
    // One private and one public address: the private one is dropped without refusing the fetch,
    // and the carrier is handed the public one only.
    g.sites[0].addresses = {"10.0.0.5", "203.0.113.7"};
    EgressFetchRig rig(g);
    rig.carrier->play({egress_ok_answer(), 0ms});
    // The request is put in order on its way: the method goes to upper case, the host to lower
    // case, the guest's x-obrixnet-owner header is dropped and a user-agent is added. The checks
    // on what the carrier saw below pin down each of these.
    auto answer =
        rig.fetch("https://API.example.com/hello?x=1", {"get", "/hello?x=1", {{"X-Obrixnet-Owner", "o"}}, {'h', 'i'}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers, (HeaderList{{"x-r", "1"}}));
    const auto seen = rig.carrier->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target.addresses, std::vector<std::string>{"203.0.113.7"});
    EXPECT_EQ(seen[0].request.method, "GET");
    EXPECT_EQ(seen[0].request.path, "/hello?x=1");
    EXPECT_EQ(seen[0].request.headers, (HeaderList{{"user-agent", std::string(egress::machine_user_agent())}}));
    EXPECT_EQ(seen[0].context.free_slots, 16u);

    // The charge is settled once, to the bytes out and the bytes in.
    const uint64_t out = 10 + 3 + 10 + egress::machine_user_agent().size() + 2;
    // Two body bytes, and "x-r" with "1" for four more.
    const uint64_t in = 2 + 4;
    EXPECT_EQ(rig.use().units_this_minute, out + in);
    EXPECT_EQ(rig.use().calls_this_minute, 1u);
    const auto events = rig.events("egress.fetch");
    ASSERT_EQ(events.size(), 1u);
    auto fields = events[0].fields;
    // The rid and ms fields differ from run to run, so they go before the exact comparison.
    std::erase_if(fields, [](const auto& f) { return f.first == "rid" || f.first == "ms"; });
    EXPECT_EQ(fields, (TraceFields{{"name", "api.example.com"},
                                   {"port", "443"},
                                   {"verdict", "ok"},
                                   {"status", "200"},
                                   {"bytes_in", std::to_string(in)},
                                   {"bytes_out", std::to_string(out)}}));
}

// Answers are played in the order queued. The first two fetches meet a limit to the byte and pass;
// the third answer is one byte over and is refused only once it has come back, which is why the
// carrier still saw three requests.
TEST(EgressFetchChecks, LimitsThatAreExactlyMetStillSend) {
    EgressFetchRig rig;
    const size_t agent = egress::machine_user_agent().size();
    rig.carrier->play({egress_ok_answer(1'048'576), 0ms});
    rig.carrier->play({egress_ok_answer(), 0ms});
    rig.carrier->play({egress_ok_answer(1'048'577), 0ms});
    auto big = rig.fetch("https://api.example.com/", {"POST", "", {}, std::vector<uint8_t>(1'048'576, 'b')});
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->body.size(), 1'048'576u);
    // The padding is what remains of 65536 after "GET" and "/" (4), "x-pad" (5), "user-agent" (10)
    // and the agent's value, so the head comes to the limit exactly.
    EXPECT_TRUE(rig.fetch("https://api.example.com/",
                          {"GET", "/", {{"x-pad", std::string(65'536 - 4 - 5 - 10 - agent, 'p')}}, {}}));
    EXPECT_EQ(rig.fetch("https://api.example.com/"),
              std::unexpected("egress_too_large: api.example.com's answer is over 1048576 bytes"));
    EXPECT_EQ(rig.carrier->seen().size(), 3u);
}

TEST(EgressFetchChecks, LooksMachinesWithoutInternetAndUsedUpAllowancesAreRefusedInWords) {
    EgressFetchRig look;
    look.run.in_look = true;
    EXPECT_EQ(look.fetch("https://api.example.com/"),
              std::unexpected("egress_refused: reading a machine never reaches the internet"));
    EXPECT_TRUE(look.carrier->reports().empty());

    EgressFetchRig bare;
    bare.run.machine->egress.reset();
    EXPECT_EQ(bare.fetch("https://api.example.com/"),
              std::unexpected("egress_refused: this computer lends no internet access"));

    EgressFetchRig spent;
    // 3660 seconds is one hour and one minute, the wait the refusal spells out.
    spent.carrier->set_allowance({EgressAllowance::State::UsedUp, 3660s});
    EXPECT_EQ(
        spent.fetch("https://api.example.com/"),
        std::unexpected("egress_budget: this computer's internet allowance for today is used up; resets in 1 h 1 min"));
    // A refusal naming a site is reported and traced; one naming none leaves nothing.
    const auto reports = spent.carrier->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, "egress_budget");
    EXPECT_EQ(reports[0].protocol, "h3");
    EXPECT_EQ(reports[0].label, "GET /");
    EXPECT_EQ(spent.events("egress.refused").size(), 1u);
    // The allowance is looked at before the URL is read, so even text that is no URL gets the
    // budget refusal. As it names no site, the report count stays at one; the trace is empty
    // because the check above already drained it.
    EXPECT_EQ(
        spent.fetch("not a url"),
        std::unexpected("egress_budget: this computer's internet allowance for today is used up; resets in 1 h 1 min"));
    EXPECT_EQ(spent.carrier->reports().size(), 1u);
    EXPECT_TRUE(spent.events("egress.refused").empty());
}

TEST(EgressFetchBudgets, SlotsBytesAndTimeAreCheckedAfterTheChargeAndSettleItToNothing) {
    // A budget of 0 connections doesn't mean none: the limit falls back to 16. The live count is
    // set by hand to reach it without opening anything. The call still counts as made, while its
    // bytes are settled back to zero.
    EgressFetchRig full(egress_fetch_grant(Budget{.concurrent = 0}));
    full.run.machine->egress->live->store(16);
    EXPECT_EQ(full.fetch("https://api.example.com/"),
              std::unexpected("egress_budget: 16 connections at once; close one to reach another site"));
    EXPECT_EQ(full.use().units_this_minute, 0u);
    EXPECT_EQ(full.use().calls_this_minute, 1u);

    // A grant can't raise the limit past 128, whatever number it asks for.
    EgressFetchRig capped(egress_fetch_grant(Budget{.concurrent = 500}));
    capped.run.machine->egress->live->store(128);
    EXPECT_EQ(capped.fetch("https://api.example.com/"),
              std::unexpected("egress_budget: 128 connections at once; close one to reach another site"));

    // The body is sized so that "POST" (4), "/" (1), "user-agent" (10), the agent's value and the
    // body make 1001 bytes, one more than the budget.
    EgressFetchRig out(egress_fetch_grant(Budget{.units_out_per_minute = 1000}));
    EXPECT_EQ(
        out.fetch("https://api.example.com/",
                  {"POST", "", {}, std::vector<uint8_t>(1001 - 4 - 10 - egress::machine_user_agent().size() - 1, 'b')}),
        std::unexpected("egress_budget: 1000 bytes out a minute; resets in 60 s"));
    EXPECT_EQ(out.use().units_this_minute, 0u);

    EgressFetchRig late;
    // The deadline hasn't passed yet, but 40 ms is too little to start with, so the fetch is
    // refused before the carrier sees it.
    late.run.machine->call_deadline = std::chrono::steady_clock::now() + 40ms;
    EXPECT_EQ(late.fetch("https://api.example.com/"),
              std::unexpected("egress_timeout: this call has no time left to reach the internet"));
    EXPECT_EQ(late.use().calls_this_minute, 1u);
    EXPECT_EQ(late.use().units_this_minute, 0u);
    EXPECT_TRUE(late.carrier->seen().empty());
}

TEST(EgressFetchBudgets, ASlowSiteTimesOutAndAWaitingFetchHoldsItsSlot) {
    EgressFetchRig first(egress_fetch_grant(Budget{.concurrent = 1}));
    // The call ends after one second and the answer takes three, so the deadline always comes
    // first.
    first.run.machine->call_deadline = std::chrono::steady_clock::now() + 1s;
    first.carrier->play({egress_ok_answer(), 3s});
    // Sharing the first rig's host makes both count against the same live connections, here with
    // room for one.
    EgressFetchRig second(egress_fetch_grant(Budget{.concurrent = 1}), first.run.machine->egress);

    std::expected<EgressResponse, std::string> slow;
    std::thread waiting([&] { slow = first.fetch("https://api.example.com/"); });
    // The second fetch must wait until the carrier has the first request; sooner, it could take
    // the only slot itself.
    ASSERT_TRUE(testing_support::eventually([&] { return first.carrier->seen().size() == 1; }, 30s));
    EXPECT_EQ(second.fetch("https://api.example.com/"),
              std::unexpected("egress_budget: 1 connections at once; close one to reach another site"));
    // The thread writes slow, so it may be read only after the join.
    waiting.join();
    EXPECT_EQ(slow, std::unexpected("egress_timeout: api.example.com didn't answer in time"));
    EXPECT_EQ(first.run.machine->egress->live->load(), 0u);
    const auto events = first.events("egress.fetch");
    ASSERT_EQ(events.size(), 1u);
    // Fields are read by place: the verdict is third, followed by status and bytes_in, both 0
    // because no answer came.
    EXPECT_EQ(events[0].fields[2], (std::pair<std::string, std::string>{"verdict", "egress_timeout"}));
    EXPECT_EQ(events[0].fields[3].second, "0");
    EXPECT_EQ(events[0].fields[4].second, "0");
    EXPECT_NE(events[0].fields[5].second, "0");
}

TEST(EgressBodies, GrantsListTheReachableSitesAndRefusedConnectionsAnswerInWords) {
    const BodyTable<RunHost> bodies = egress_bodies().table;
    // Calls a body by its import name, as a guest would reach it, and renders the one result as
    // text. A refusal is still a completed call: the body returns true and the error travels
    // inside the value as case#1.
    auto call = [&](EgressFetchRig& rig, const char* name, std::vector<Val> params) {
        Val out[1];
        EXPECT_TRUE(bodies.functions.at(name)(rig.run, params, out));
        return out[0].render();
    };
    Grant g = egress_fetch_grant();
    // Given as tcp then fetch, but listed as fetch then tcp. Without the stream kind, opening a
    // connection to the site is refused.
    g.sites[0].kinds = {"tcp", "fetch"};
    EgressFetchRig rig(g);
    EXPECT_EQ(call(rig, "grants", {}), R"([{"api.example.com", 443, ["fetch", "tcp"], ["203.0.113.7"]}])");
    EXPECT_EQ(call(rig, "[static]connection.open", {Val::string("api.example.com"), Val::u16(443), Val::string("h3")}),
              R"(case#1("egress_refused: api.example.com is allowed for web requests and TCP connections only"))");

    // Without a host, listing grants gives an empty list and no error; only trying to open a
    // connection is refused in words.
    EgressFetchRig bare;
    bare.run.machine->egress.reset();
    EXPECT_EQ(call(bare, "grants", {}), "[]");
    EXPECT_EQ(call(bare, "[static]connection.open", {Val::string("api.example.com"), Val::u16(443), Val::string("h3")}),
              R"(case#1("egress_refused: this computer lends no internet access"))");
}

} // namespace
} // namespace zemlar_workload
