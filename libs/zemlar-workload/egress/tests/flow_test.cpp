// Egress flows of a run's sockets: lookups answered from the grant, the
// address table, admission, the opening task, closing and lingering, the
// streams of a TCP flow and the grant reconcile that closes what it no
// longer allows.
#include "loopback_carrier.hpp"
#include "test_links.hpp"

#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/flow_streams.hpp"
#include "zemlar-workload/egress/names.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/streams.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/wake.hpp"

#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using sockets::IpAddress;
using sockets::IpSocketAddress;
using sockets::NetErrorCode;
using sockets::SocketsHost;
using sockets::Transport;
using testing::MemoryLink;
using testing::TestCarrier;
using testing_support::eventually;
using wasm::wasi::StreamError;

// One site of a test grant. The defaults allow the usual name over both transports at a single
// pinned address, so a test names only the part it wants to differ; flow_grant adds port 443.
struct FlowSiteSpec {
    std::string name = "api.example.com";
    std::vector<std::string> kinds = {"tcp", "udp"};
    std::vector<std::string> pinned = {std::string(testing::kPinnedAddress)};
};

// Builds a signed grant on an open grid whose one rung, "egress", carries the budget. The specs
// are taken by value, so their kinds and pinned addresses can be moved into the sites.
Grant flow_grant(std::vector<FlowSiteSpec> specs = {FlowSiteSpec{}}, Budget budget = {}) {
    Grant g;
    g.is_signed = true;
    g.grid.mode = "open";
    g.rungs = {Rung{"egress", budget}};
    for (FlowSiteSpec& s : specs)
        g.sites.push_back({s.name, 443, std::move(s.kinds), std::move(s.pinned), 0});
    return g;
}

// Text that doesn't parse fails the test but doesn't stop it: the caller goes on with a default
// address instead of reading the value of a failed parse.
IpAddress flow_ip(std::string_view text) {
    auto parsed = sockets::parse_address(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(IpAddress{});
}

IpSocketAddress flow_remote(std::string_view text, uint16_t port = 443) {
    return {.address = flow_ip(text), .port = port, .flow_info = 0, .scope_id = 0};
}

// Gives addresses back as text so that expectations can be plain string lists. The text form also
// shows when an IPv4-mapped address was turned into its IPv4 form.
std::vector<std::string> flow_texts(const std::vector<IpAddress>& addresses) {
    std::vector<std::string> out;
    for (const IpAddress& a : addresses)
        out.push_back(sockets::address_text(a));
    return out;
}

// A link whose one stream comes without the half this side sends on.
class ReceiveOnlyLink final : public EgressLink {
  public:
    std::optional<std::string> protocol() const override { return "tcp"; }
    std::optional<uint32_t> max_datagram() const override { return std::nullopt; }
    // Answers before it returns, and reports success: the flag says the stream goes both ways
    // while both halves are null. An opener has to look at the halves, since neither the result
    // nor the flag shows that anything is wrong.
    void open_stream(bool, LinkDone<EgressStreamHalves> done) override {
        done(EgressStreamHalves{.send = nullptr, .recv = nullptr, .bidi = true});
    }
    void accept(LinkDone<EgressStreamHalves> done) override {
        done(std::unexpected(EgressError{EgressErrorKind::Io, "none"}));
    }
    std::expected<void, EgressError> send_datagram(std::span<const uint8_t>) override { return {}; }
    void recv_datagram(LinkDone<std::vector<uint8_t>> done) override {
        done(std::unexpected(EgressError{EgressErrorKind::Io, "none"}));
    }
    // The reason is stored under the mutex, and a test has to take the same mutex before it reads
    // closed_with.
    void close(uint32_t, std::string_view reason, const LinkCloseFacts&) override {
        std::lock_guard lock(mutex);
        closed_with = std::string(reason);
    }
    std::mutex mutex;
    std::optional<std::string> closed_with;
};

// One run of a machine with its door, its socket state and the test carrier.
struct FlowRig {
    // The carrier, meter and wake handle come from their member initializers and the trace from
    // the initializer list, so all four exist before the body builds the host, then the door, then
    // the sockets on top of them. A null sink is allowed and gives a run without tracing.
    explicit FlowRig(Grant grant = flow_grant(), std::string_view run_sites = "tcp=api.example.com:443 udp=api.example.com:443",
                     std::shared_ptr<TraceBuffer> sink = std::make_shared<TraceBuffer>(),
                     std::string_view component = "notes")
        : trace(std::move(sink)) {
        host = std::make_shared<EgressHost>(carrier);
        // The rig's own wake handle is put into the host, so a test can clear it and later see
        // whether something in the flow raised it again.
        host->wake->set(wakes);
        // The door is given the trace as a plain pointer, which keeps nothing alive; the rig's
        // shared pointer has to outlast the door's use of it.
        door = EgressHost::for_run(host, context_of(std::move(grant)), false, trace.get());
        // This is the run's own list of sites, separate from the grant. A name has to be allowed
        // by both, and tests let the two differ. A list that doesn't parse fails the test and
        // leaves the run with no sites.
        auto listed = sites::parse_run_sites(run_sites);
        EXPECT_TRUE(listed) << listed.error();
        run_sockets = SocketsHost::create(door, listed.value_or(sites::SiteList{}), true, "m", trace, component);
    }
    // Each context carries the same meter, so what a machine has spent stays counted when its
    // grant is replaced.
    GrantContext context_of(Grant grant) {
        return GrantContext{.grant = std::make_shared<const Grant>(std::move(grant)), .meter = meter, .flags_taken_at = {}};
    }
    // The machine's grant changes and every run learns it.
    void regrant(Grant grant, bool look = false) { host->reconcile(context_of(std::move(grant)), look, "t", "r"); }
    // Admission knows an address only through the table that a lookup fills, so this has to run
    // before admit or open. A failed ASSERT leaves only this helper, and the calling test goes on.
    void resolve(std::string_view name = "api.example.com") {
        auto answers = sockets::resolve_addresses(run_sockets, name);
        ASSERT_TRUE(answers) << wasm::wasi::describe(answers.error());
    }
    // Asks for port 443, the one port flow_grant allows. The answer is a ticket that owns a place
    // in the live count, or a refusal with its code and message.
    std::expected<FlowTicket, FlowRefusal> admit(Transport t = Transport::Tcp,
                                                 std::string_view address = testing::kPinnedAddress) {
        return sockets::admit_flow(run_sockets, flow_remote(address), t);
    }
    // What the opening of an admitted flow put in its slot.
    ConnectSlot::Result open(Transport t = Transport::Tcp, std::chrono::milliseconds allowance = 10s) {
        auto ticket = admit(t);
        EXPECT_TRUE(ticket) << (ticket ? "" : ticket.error().message);
        // A refused admission has already failed the test; the empty slot value makes the caller's
        // check for a flow or an error fail too, instead of opening with no ticket.
        if (!ticket) return std::monostate{};
        auto slot = std::make_shared<ConnectSlot>();
        EgressFlow::open_task(std::move(*ticket), allowance, host->wake, door, slot);
        // The wait is longer than the default allowance of 10 s, so an opening that runs out of
        // time puts its own error in the slot before this wait gives up.
        EXPECT_TRUE(slot->wait_for(30s));
        return slot->take();
    }
    // A TCP flow over a scripted in-memory link, held by the guest.
    std::shared_ptr<FlowHold> open_tcp(std::shared_ptr<MemoryLink> link = std::make_shared<MemoryLink>(std::nullopt, "tcp")) {
        // The link has to be scripted before the opening starts, because the opening asks the
        // carrier for it. The caller keeps its own pointer to the link to play the far end.
        carrier->play_link(LinkAnswer(link));
        resolve();
        auto result = open();
        auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&result);
        EXPECT_TRUE(flow);
        // Null when the opening gave no flow, so each test asserts on the hold before it uses it.
        // The hold stands for the guest's handle, and letting go of the last one starts the flow's
        // closing.
        return flow ? std::make_shared<FlowHold>(*flow) : nullptr;
    }
    // Events of other kinds in the drained batch are discarded here. A test that needs two kinds
    // from the same stretch of work has to drain once and sort them itself.
    std::vector<TraceEvent> events(std::string_view kind) {
        std::vector<TraceEvent> out;
        for (TraceEvent& e : trace->drain(1024))
            if (e.kind == kind) out.push_back(std::move(e));
        return out;
    }

    std::shared_ptr<TestCarrier> carrier = std::make_shared<TestCarrier>();
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::shared_ptr<WakeHandle> wakes = std::make_shared<WakeHandle>();
    // Declared before the host, the door and the sockets. Members are destroyed in reverse order,
    // so the rig lets go of those three first and of the buffer the door points into only
    // afterwards.
    std::shared_ptr<TraceBuffer> trace;
    std::shared_ptr<EgressHost> host;
    std::shared_ptr<RunEgress> door;
    SocketsHost run_sockets;
};

// The error code a call answered, or Unknown when it did not fail.
template <class T> NetErrorCode flow_code(const std::expected<T, NetErrorCode>& answer) {
    // A success has no error to read, so it is turned into a code that no expectation here asks
    // for. An unexpected success then fails the comparison.
    return answer ? NetErrorCode::Unknown : answer.error();
}

// Gives the first field of that name. A missing field reads as a marker text, so it shows in the
// failure message and isn't mistaken for an empty value.
std::string flow_field(const TraceEvent& e, std::string_view name) {
    for (const auto& [k, v] : e.fields)
        if (k == name) return v;
    return "<none>";
}

// Flattens the three kinds of stream error into one text. Closed and trap are put in angle
// brackets to keep them apart from a failed operation, which gives its bare message, so one
// comparison checks both the kind and the wording.
std::string flow_stream_text(const StreamError& e) {
    switch (e.kind) {
    case StreamError::Kind::Closed:
        return "<closed>";
    case StreamError::Kind::Trap:
        return "<trap: " + e.trap.text() + ">";
    case StreamError::Kind::LastOperationFailed:
        break;
    }
    return e.failure.message;
}

TEST(EgressFlowNames, LookupsAnswerGrantedNamesWithTheirPublicPinnedAddresses) {
    struct Case {
        std::vector<std::string> pinned;
        std::vector<std::string> answers; // empty: temporary-resolver-failure
    };
    // The first row loses its private address and keeps the other two in order. The second has
    // only private, link-local and unreadable entries, so nothing is left, just as with an empty
    // list. In the last row an IPv4-mapped address comes out as plain IPv4.
    const std::vector<Case> cases = {
        {{"10.0.0.5", "203.0.113.7", "2001:db8::1"}, {"203.0.113.7", "2001:db8::1"}},
        {{"10.0.0.5", "192.168.1.1", "fe80::1", "not an address"}, {}},
        {{}, {}},
        {{"::ffff:203.0.113.7"}, {"203.0.113.7"}},
    };
    for (const Case& c : cases) {
        FlowRig rig(flow_grant({{.name = "api.example.com", .kinds = {"tcp"}, .pinned = c.pinned}}));
        // Asked in mixed case and with a trailing dot, the name still matches the grant, and the
        // table below holds it in lower case without the dot.
        auto answers = sockets::resolve_addresses(rig.run_sockets, "API.Example.Com.");
        // A granted name without a usable address is a temporary failure, because addresses may
        // still arrive. A name that isn't allowed gets NameUnresolvable instead, as checked
        // further down.
        if (c.answers.empty()) {
            EXPECT_EQ(flow_code(answers), NetErrorCode::TemporaryResolverFailure);
            continue;
        }
        ASSERT_TRUE(answers) << c.pinned.front();
        EXPECT_EQ(flow_texts(*answers), c.answers);
        // The lookup also records each answer's name. Admission depends on this entry, since a
        // connect brings only an address.
        const std::string* name = rig.run_sockets.addresses.find(flow_ip(c.answers.front()));
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, "api.example.com");
    }

    FlowRig rig;
    // A space, an at sign, a non-ASCII letter and an empty name are malformed, and are told apart
    // from well-formed names that just aren't granted.
    for (std::string_view bad : {"api example.com", "me@api.example.com", "api.\xc3\xa9xample.com", ""})
        EXPECT_EQ(flow_code(sockets::resolve_addresses(rig.run_sockets, bad)),
                  NetErrorCode::InvalidArgument)
            << bad;
    // One run of 254 letters breaks both DNS limits, 63 characters for a label and 253 for a whole
    // name.
    EXPECT_EQ(flow_code(sockets::resolve_addresses(rig.run_sockets, std::string(254, 'a'))),
              NetErrorCode::InvalidArgument);

    // Listed by the run for UDP only while the grant allows TCP only; a look; no network.
    FlowRig udp_only(flow_grant({{.name = "api.example.com", .kinds = {"tcp"}, .pinned = {"203.0.113.7"}}}),
                     "udp=api.example.com:443");
    // The name is on both lists, but the run has it for UDP and the grant for TCP. With no
    // transport in common there is nothing a lookup could lead to, so the name doesn't resolve.
    EXPECT_EQ(flow_code(sockets::resolve_addresses(udp_only.run_sockets, "api.example.com")),
              NetErrorCode::NameUnresolvable);
    EXPECT_EQ(flow_code(sockets::resolve_addresses(rig.run_sockets, "other.example.com")),
              NetErrorCode::NameUnresolvable);
    FlowRig looking;
    looking.regrant(flow_grant(), true);
    EXPECT_EQ(flow_code(sockets::resolve_addresses(looking.run_sockets, "api.example.com")),
              NetErrorCode::NameUnresolvable);
    // The default grant and run list would let this name resolve; only the switched-off network
    // flag makes the lookup fail.
    rig.run_sockets.network = false;
    EXPECT_EQ(flow_code(sockets::resolve_addresses(rig.run_sockets, "api.example.com")),
              NetErrorCode::NameUnresolvable);
}

// Two granted names share one address, so the table has to choose which of them a connect to that
// address means. The second half fills the table past its limit of 1024 entries.
TEST(EgressFlowNames, TheAddressTableKeepsTheLatestNameAndForgetsTheOldest) {
    FlowRig rig(flow_grant({{.name = "api.example.com", .kinds = {"tcp"}, .pinned = {"203.0.113.7"}},
                            {.name = "cdn.example.com", .kinds = {"tcp"}, .pinned = {"203.0.113.7"}}}),
                "tcp=api.example.com:443 tcp=cdn.example.com:443");
    rig.resolve("api.example.com");
    // Looked up second, this name replaces the first one as the owner of the shared address, and
    // the ticket below is issued in its name.
    rig.resolve("cdn.example.com");
    auto ticket = rig.admit();
    ASSERT_TRUE(ticket) << ticket.error().message;
    EXPECT_EQ(ticket->name, "cdn.example.com");

    sockets::AddressTable table;
    table.record(flow_ip("203.0.113.1"), "first.example.com");
    for (uint32_t i = 1; i <= 1024; ++i)
        table.record(IpAddress{.family = sockets::IpAddressFamily::Ipv4,
                               .v4 = {198, 51, uint8_t(i >> 8), uint8_t(i)},
                               .v6 = {}},
                     "many.example.com");
    EXPECT_EQ(table.size(), 1024u);
    EXPECT_FALSE(table.find(flow_ip("203.0.113.1")));
    // The last address recorded, asked for in its IPv4-mapped form: the table treats both
    // spellings as the same address.
    EXPECT_TRUE(table.find(flow_ip("::ffff:198.51.4.0")));

    // Evicted from the run's own table: the connect is refused.
    for (uint32_t i = 1; i <= 1024; ++i)
        rig.run_sockets.addresses.record(
            IpAddress{.family = sockets::IpAddressFamily::Ipv4, .v4 = {198, 51, uint8_t(i >> 8), uint8_t(i)}, .v6 = {}},
            "many.example.com");
    // The grant still allows the name and still pins the address. The connect fails only because
    // the table no longer says which name the address belongs to.
    EXPECT_EQ(rig.admit().error().code, NetErrorCode::AccessDenied);
}

TEST(EgressFlowNames, LocalAddressesAndTheConnectAndBindRules) {
    // More than the private ranges counts as local: shared carrier space, the protocol assignment
    // block, multicast, link-local, a private address in mapped form and the unspecified address.
    for (std::string_view local : {"100.64.0.1", "192.0.0.9", "224.0.0.1", "fe80::1", "::ffff:10.0.0.1", "::"})
        EXPECT_TRUE(sockets::is_local_address(flow_ip(local))) << local;
    // Reserved, benchmarking and documentation ranges aren't treated as local, although they
    // aren't ordinary public addresses either.
    for (std::string_view open : {"240.0.0.1", "198.18.0.1", "2001:db8::1"})
        EXPECT_FALSE(sockets::is_local_address(flow_ip(open))) << open;

    using sockets::IpAddressFamily;
    // A bind may ask only for what an unbound socket would get anyway: the wildcard address and
    // port 0. A chosen port is refused as not bindable, and an address of the wrong family as an
    // invalid argument.
    EXPECT_TRUE(sockets::check_bind_address(IpAddressFamily::Ipv4, flow_remote("0.0.0.0", 0)));
    EXPECT_EQ(sockets::check_bind_address(IpAddressFamily::Ipv4, flow_remote("0.0.0.0", 8080)).error(),
              NetErrorCode::AddressNotBindable);
    EXPECT_EQ(sockets::check_bind_address(IpAddressFamily::Ipv4, flow_remote("::", 0)).error(),
              NetErrorCode::InvalidArgument);
    IpSocketAddress scoped = flow_remote("2001:db8::1", 443);
    scoped.flow_info = 7;
    scoped.scope_id = 3;
    // The check hands the address back whole, flow info and scope id included. A refusal would
    // become a default address, which differs from the scoped one and fails the comparison.
    EXPECT_EQ(sockets::check_remote_address(IpAddressFamily::Ipv6, scoped).value_or(IpSocketAddress{}), scoped);
    // An unspecified address, port 0, and an IPv6 address given to an IPv4 socket: each is
    // malformed as a remote, whatever the grant says.
    for (const IpSocketAddress& bad : {flow_remote("0.0.0.0"), flow_remote("203.0.113.7", 0), flow_remote("::1")})
        EXPECT_EQ(flow_code(sockets::check_remote_address(IpAddressFamily::Ipv4, bad)),
                  NetErrorCode::InvalidArgument);
}

TEST(EgressFlowAdmission, RefusalsBeforeTheGrantLeaveNoRecord) {
    FlowRig rig;
    rig.resolve();
    for (std::string_view local : {"127.0.0.1", "10.1.2.3", "192.168.0.1", "169.254.1.1", "::1", "fe80::1", "fc00::1",
                                   "::ffff:10.0.0.1"}) {
        // The address is put into the table under a granted name, so a missing entry can't be the
        // reason for the refusal; the address itself has to be.
        rig.run_sockets.addresses.record(flow_ip(local), "api.example.com");
        auto refused = rig.admit(Transport::Tcp, local);
        ASSERT_FALSE(refused) << local;
        EXPECT_EQ(refused.error().code, NetErrorCode::AccessDenied) << local;
    }
    // A public address that no lookup of this run answered has no name to hold against the grant,
    // and gets the same code as a local one.
    EXPECT_EQ(rig.admit(Transport::Tcp, "198.51.100.9").error().code, NetErrorCode::AccessDenied);
    // Refusals made before the grant is asked send no report to the carrier, trace nothing and
    // take no place in the live count.
    EXPECT_TRUE(rig.carrier->reports().empty());
    EXPECT_TRUE(rig.events("egress.refused").empty());
    EXPECT_EQ(rig.host->live->load(), 0u);

    FlowRig looking;
    looking.resolve();
    // The lookup was done before the look began, so the address is known and the refusal can come
    // only from the look.
    looking.regrant(flow_grant(), true);
    auto in_look = looking.admit();
    ASSERT_FALSE(in_look);
    EXPECT_EQ(in_look.error().message, "egress_refused: reading a machine never reaches the internet");
    EXPECT_TRUE(looking.carrier->reports().empty());
    EXPECT_TRUE(looking.events("egress.refused").empty());
}

TEST(EgressFlowAdmission, GrantRefusalsAreReportedAndCountNothingOpen) {
    FlowRig rig(flow_grant({{.name = "api.example.com", .kinds = {"tcp"}, .pinned = {"203.0.113.7"}}}));
    rig.resolve();
    // The run lists the name for UDP too, so this refusal is the grant's. Unlike the refusals in
    // the test above, it is both reported and traced.
    auto udp = rig.admit(Transport::Udp);
    ASSERT_FALSE(udp);
    EXPECT_EQ(udp.error().code, NetErrorCode::AccessDenied);
    EXPECT_EQ(udp.error().message, "egress_refused: api.example.com is allowed for TCP connections only");
    const auto reports = rig.carrier->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].protocol, "udp");
    EXPECT_EQ(reports[0].label, "udp open");
    const auto refused = rig.events("egress.refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(flow_field(refused[0], "component"), "notes");

    // The hub dropped the name's addresses after the lookup answered.
    rig.regrant(flow_grant({{.name = "api.example.com", .kinds = {"tcp"}, .pinned = {}}}));
    auto unreachable = rig.admit();
    EXPECT_EQ(unreachable.error().code, NetErrorCode::RemoteUnreachable);
    EXPECT_EQ(unreachable.error().message,
              "egress_unreachable: api.example.com has no address on record yet; try again in a moment");

    // Sixteen open already: the seventeenth is refused and the count stays.
    FlowRig full;
    full.resolve();
    // The count is set by hand instead of opening sixteen flows. A refusal must leave it at 16, or
    // each failed try would use up a place for good.
    full.host->live->store(16);
    auto limited = full.admit();
    EXPECT_EQ(limited.error().code, NetErrorCode::NewSocketLimit);
    EXPECT_EQ(limited.error().message, "egress_budget: 16 connections at once; close one to open another");
    EXPECT_EQ(full.host->live->load(), 16u);
    full.host->live->store(15);
    auto last = full.admit();
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_EQ(full.host->live->load(), 16u);
    // Overwriting the ticket destroys it, and with it goes the place it held: 16 falls back to 15.
    // An admitted flow that is dropped before it opens therefore leaks nothing.
    last = std::unexpected(FlowRefusal{});
    EXPECT_EQ(full.host->live->load(), 15u);
}

TEST(EgressFlowOpening, AnOpeningFailsInWordsWhenTheCarrierIsSilentOrTheStreamHalfMissing) {
    FlowRig rig;
    rig.resolve();
    // With no answer scripted the carrier stays silent, so the 200 ms allowance is what ends the
    // opening. The failure is still traced as an opening, with the error as its verdict.
    rig.carrier->play_link(std::nullopt);
    auto silent = rig.open(Transport::Tcp, 200ms);
    ASSERT_TRUE(std::holds_alternative<EgressError>(silent));
    EXPECT_EQ(std::get<EgressError>(silent).message(), "egress_timeout: api.example.com didn't answer in time");
    auto opened = rig.events("egress.open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(flow_field(opened[0], "verdict"), "egress_timeout");
    EXPECT_EQ(rig.host->live->load(), 0u);

    auto link = std::make_shared<ReceiveOnlyLink>();
    rig.carrier->play_link(LinkAnswer(link));
    auto no_stream = rig.open();
    ASSERT_TRUE(std::holds_alternative<EgressError>(no_stream));
    EXPECT_EQ(std::get<EgressError>(no_stream).message(),
              "egress_io: the connection to api.example.com has no stream both ways");
    std::lock_guard lock(link->mutex);
    // The link itself did open, so the failed opening has to close it as well as give back its
    // place in the count.
    EXPECT_EQ(link->closed_with.value_or("<open>"), "no stream");
    EXPECT_EQ(rig.host->live->load(), 0u);
}

TEST(EgressFlowLife, AFlowClosesOnceAndLingersForWhatItStillHadToSend) {
    FlowRig rig;
    auto link = std::make_shared<MemoryLink>(std::nullopt, "tcp");
    auto hold = rig.open_tcp(link);
    ASSERT_TRUE(hold);
    // A pointer to the flow itself, not a hold: it lets the test look at the flow after closing
    // without counting as a guest's handle.
    const std::shared_ptr<EgressFlow> flow = hold->flow;
    EXPECT_EQ(rig.host->live->load(), 1u);
    EXPECT_EQ(rig.door->live_flows().size(), 1u);
    flow->close("let go");
    // The second close must do nothing. One event and a live count of 0 show it was neither traced
    // nor counted twice.
    flow->close("let go");
    const auto closes = rig.events("egress.close");
    ASSERT_EQ(closes.size(), 1u);
    ASSERT_GE(closes[0].fields.size(), 2u);
    EXPECT_EQ(closes[0].fields[closes[0].fields.size() - 3].first, "ms");
    EXPECT_EQ(closes[0].fields[closes[0].fields.size() - 2], (std::pair<std::string, std::string>{"alpn", "tcp"}));
    EXPECT_EQ(rig.host->live->load(), 0u);
    EXPECT_EQ(link->closed_with().value_or(std::pair{0u, std::string("<open>")}).second, "let go");
    EXPECT_EQ(flow->status().value_or(EgressError{}).message(), "egress_io: the connection to api.example.com is closed");
    hold.reset();

    // A far end that never reads: the writer never finishes, the flow lingers 2 s.
    auto stalled = std::make_shared<MemoryLink>(std::nullopt, "tcp");
    auto writer_hold = rig.open_tcp(stalled);
    ASSERT_TRUE(writer_hold);
    // Stalled before the first write, so the writer can't finish and there is still something to
    // send when the guest lets go.
    stalled->opened().at(0).to_far->stalled = true;
    const std::shared_ptr<EgressFlow> lingering = writer_hold->flow;
    FlowOutput out(writer_hold);
    const std::vector<uint8_t> bytes(100'000, 'w');
    ASSERT_GE(out.check_write().value_or(0), bytes.size());
    ASSERT_TRUE(out.write(bytes));
    // The output keeps the flow held on its own, so dropping this hold isn't the end of it. The
    // flow is let go only when the output is destroyed in the block below.
    writer_hold.reset();
    const auto let_go_at = std::chrono::steady_clock::now();
    { FlowOutput gone = std::move(out); }
    EXPECT_FALSE(lingering->closed.load());
    ASSERT_TRUE(eventually([&] { return lingering->closed.load(); }));
    // Timed from just before the last holder went away. The bound sits 100 ms under the 2 s of
    // lingering to leave room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - let_go_at, 1900ms);
    EXPECT_EQ(stalled->closed_with().value_or(std::pair{0u, std::string("<open>")}).second, "let go");
    // Bytes count as sent once the flow takes them from the guest, even though this far end read
    // none of them.
    EXPECT_EQ(lingering->bytes_out.load(), 100'000u);
}

TEST(EgressFlowTrace, ARunWithoutASinkTracesNothingAndComponentsAreCut) {
    FlowRig silent(flow_grant(), "tcp=api.example.com:443", nullptr);
    auto hold = silent.open_tcp();
    ASSERT_TRUE(hold);
    hold->flow->close("let go");
    EXPECT_EQ(silent.door->trace_sink().buffer, nullptr);

    // A component name of 100 characters is traced as its first 64.
    FlowRig named(flow_grant(), "tcp=api.example.com:443", std::make_shared<TraceBuffer>(), std::string(100, 'c'));
    auto named_hold = named.open_tcp();
    ASSERT_TRUE(named_hold);
    const auto opened = named.events("egress.open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(flow_field(opened[0], "component"), std::string(64, 'c'));
}

TEST(EgressFlowStreams, ReadsHandOverWhatArrivedThenTheEndOrTheError) {
    FlowRig rig;
    auto link = std::make_shared<MemoryLink>(std::nullopt, "tcp");
    auto hold = rig.open_tcp(link);
    ASSERT_TRUE(hold);
    FlowInput in(hold);
    // The fallback isn't empty, so a read that failed can't pass for one that found nothing. On an
    // open flow with no bytes waiting, a read succeeds with an empty result.
    EXPECT_EQ(in.read(0).value_or(wasm::wasi::Bytes{1}), wasm::wasi::Bytes{});
    EXPECT_EQ(in.read(100).value_or(wasm::wasi::Bytes{1}), wasm::wasi::Bytes{});
    EXPECT_FALSE(in.ready());

    auto far = link->opened().at(0);
    // More than one buffer's worth, followed by the end of the stream. The reader stops at
    // kMaxRead until the guest takes something, which is how a slow guest holds the far end back.
    far.to_machine->push(std::vector<uint8_t>(300'000, 'r'), true);
    ASSERT_TRUE(eventually([&] {
        // The reader fills this buffer while the test looks at it, so the count is read under the
        // half's mutex.
        std::lock_guard lock(hold->flow->recv->mutex);
        return hold->flow->recv->buffered == egress::kMaxRead;
    }));
    EXPECT_TRUE(in.ready());
    EXPECT_EQ(in.read(1 << 20).value_or(wasm::wasi::Bytes{}).size(), 262'144u);
    size_t rest = 0;
    // Reads may come back empty while the reader refills, so this adds up what arrives over many
    // tries and stops at Closed. The end has to come after the remaining 300,000 - 262,144 =
    // 37,856 bytes.
    ASSERT_TRUE(eventually([&] {
        auto more = in.read(1 << 20);
        if (more) rest += more->size();
        return !more && more.error().kind == StreamError::Kind::Closed;
    }));
    EXPECT_EQ(rest, 300'000u - 262'144u);
    EXPECT_EQ(hold->flow->bytes_in.load(), 300'000u);

    // The reader's error comes after the bytes that came before it.
    auto failing = std::make_shared<MemoryLink>(std::nullopt, "tcp");
    auto failing_hold = rig.open_tcp(failing);
    ASSERT_TRUE(failing_hold);
    FlowInput broken(failing_hold);
    auto pipe = failing->opened().at(0).to_machine;
    pipe->push(std::vector<uint8_t>(10, 'e'));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(failing_hold->flow->recv->mutex);
        return failing_hold->flow->recv->buffered == 10;
    }));
    // Failing the pipe only after the ten bytes are buffered fixes the order, so the read below
    // must give the bytes first although the error is already waiting.
    pipe->fail(EgressError{EgressErrorKind::Io, "the far end reset the connection"});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(failing_hold->flow->recv->mutex);
        return bool(failing_hold->flow->recv->error);
    }));
    EXPECT_EQ(broken.read(100).value_or(wasm::wasi::Bytes{}).size(), 10u);
    auto error = broken.read(100);
    ASSERT_FALSE(error);
    EXPECT_EQ(flow_stream_text(error.error()), "egress_io: the far end reset the connection");
    EXPECT_EQ(error.error().failure.net_code, NetErrorCode::ConnectionReset);
    // The error is handed over once. After that the stream is simply closed.
    EXPECT_EQ(broken.read(100).error().kind, StreamError::Kind::Closed);
}

TEST(EgressFlowStreams, WritesAreHeldToTheirPermit) {
    FlowRig rig;
    auto link = std::make_shared<MemoryLink>(std::nullopt, "tcp");
    auto hold = rig.open_tcp(link);
    ASSERT_TRUE(hold);
    link->opened().at(0).to_far->stalled = true;
    FlowOutput out(hold);
    ASSERT_EQ(out.check_write().value_or(0), 262'144u);
    // The first chunk is in flight and never lands; the next stays unsent.
    ASSERT_TRUE(out.write(std::vector<uint8_t>(1'000, 'w')));
    // Waits until the writer has picked up the first chunk; otherwise the next write might join
    // it, and the permit below would depend on timing.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(hold->flow->send->mutex);
        return hold->flow->send->writing;
    }));
    ASSERT_GE(out.check_write().value_or(0), 200'000u);
    ASSERT_TRUE(out.write(std::vector<uint8_t>(200'000, 'w')));
    const uint64_t permit = out.check_write().value_or(0);
    // 262,144 less the 200,000 unsent bytes leaves 62,144 at most. It is a ceiling because the
    // 1,000 bytes in flight may also count against the permit.
    EXPECT_LE(permit, 62'144u);
    EXPECT_GT(permit, 0u);
    EXPECT_TRUE(out.write(std::vector<uint8_t>(size_t(permit), 'w')));
    // An empty write is fine even with the permit used up; a single byte more is a trap, not an
    // ordinary failure.
    EXPECT_TRUE(out.write({}));
    auto over = out.write(std::vector<uint8_t>(1, 'w'));
    ASSERT_FALSE(over);
    EXPECT_EQ(flow_stream_text(over.error()), "<trap: a write carried more than check-write allowed>");
    // The first two writes make 201,000 and the third adds the permit. The refused byte isn't
    // counted.
    EXPECT_EQ(hold->flow->bytes_out.load(), 201'000u + permit);

    auto zeroes_link = std::make_shared<MemoryLink>(std::nullopt, "tcp");
    auto zeroes_hold = rig.open_tcp(zeroes_link);
    ASSERT_TRUE(zeroes_hold);
    FlowOutput zeroes(zeroes_hold);
    // One more than the 262,144 a fresh flow permits. The refusal doesn't end the stream: the
    // sixteen zeroes below still go through.
    auto past = wasm::wasi::write_zeroes(zeroes, 262'145);
    ASSERT_FALSE(past);
    EXPECT_EQ(flow_stream_text(past.error()), "<trap: cannot write more zeroes than `check_write` allows>");
    EXPECT_TRUE(wasm::wasi::write_zeroes(zeroes, 16));
    EXPECT_EQ(zeroes_link->opened().at(0).to_far->drain(16).size(), 16u);
    zeroes_hold->flow->shutdown_write();
    EXPECT_EQ(zeroes.check_write().error().kind, StreamError::Kind::Closed);
}

TEST(EgressFlowStreams, AUdpFlowHasNoStreamsAndFailuresCarryTheirCodes) {
    FlowRig rig;
    rig.carrier->play_link(LinkAnswer(std::make_shared<MemoryLink>(1200, "udp")));
    rig.resolve();
    auto result = rig.open(Transport::Udp);
    auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&result);
    ASSERT_TRUE(flow);
    auto hold = std::make_shared<FlowHold>(*flow);
    // Streams can be built over a UDP hold, but their first use fails, with an error and not a
    // trap.
    FlowInput in(hold);
    FlowOutput out(hold);
    auto read = in.read(10);
    ASSERT_FALSE(read);
    EXPECT_EQ(flow_stream_text(read.error()), "egress_io: a UDP flow carries no stream");
    EXPECT_EQ(read.error().failure.net_code, NetErrorCode::ConnectionReset);
    EXPECT_EQ(flow_stream_text(out.check_write().error()), "egress_io: a UDP flow carries no stream");

    // The same kind of error gets a different code depending on the call. A spent budget aborts a
    // stream already open, but on a connect it reads as the socket limit.
    EXPECT_EQ(sockets::stream_code(EgressErrorKind::Io), NetErrorCode::ConnectionReset);
    EXPECT_EQ(sockets::stream_code(EgressErrorKind::Budget), NetErrorCode::ConnectionAborted);
    EXPECT_EQ(sockets::connect_code(EgressErrorKind::Budget), NetErrorCode::NewSocketLimit);
}

TEST(EgressFlowStreams, ASpentMinuteHoldsReadsBackWhileTheirPollableKeepsLooking) {
    FlowRig rig(flow_grant({FlowSiteSpec{}}, Budget{.units_per_minute = 10}));
    auto link = std::make_shared<MemoryLink>(std::nullopt, "tcp");
    auto hold = rig.open_tcp(link);
    ASSERT_TRUE(hold);
    FlowOutput out(hold);
    // The minute's budget caps the permit well below the buffer size. Each byte costs one unit, so
    // writing ten leaves nothing, for reads as well as writes.
    ASSERT_EQ(out.check_write().value_or(0), 10u);
    ASSERT_TRUE(out.write(std::vector<uint8_t>(10, 'w')));
    EXPECT_EQ(out.check_write().value_or(1), 0u);
    link->opened().at(0).to_machine->push(std::vector<uint8_t>(5, 'r'));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(hold->flow->recv->mutex);
        return hold->flow->recv->buffered == 5;
    }));
    FlowInput in(hold);
    // The five bytes have arrived but there is no budget to hand them over with. The read is empty
    // instead of an error, because the next minute brings new units.
    EXPECT_EQ(in.read(10).value_or(wasm::wasi::Bytes{1}), wasm::wasi::Bytes{});
    EXPECT_FALSE(in.ready());
    // New budget doesn't arrive as data, so no arrival would wake a waiting guest. The pollable
    // instead names a time, at most 200 ms away, to look again.
    const auto at = in.hint().at;
    ASSERT_TRUE(at);
    EXPECT_LE(*at - wasm::wasi::Clock::now(), 200ms);
}

TEST(EgressFlowStreams, ASpentDayFailsAReadThatFindsNothing) {
    FlowRig rig(flow_grant({FlowSiteSpec{}}, Budget{.units_per_day = 10}));
    auto link = std::make_shared<MemoryLink>(std::nullopt, "tcp");
    auto hold = rig.open_tcp(link);
    ASSERT_TRUE(hold);
    FlowOutput out(hold);
    ASSERT_EQ(out.check_write().value_or(0), 10u);
    ASSERT_TRUE(out.write(std::vector<uint8_t>(10, 'w')));
    FlowInput in(hold);
    // Nothing has arrived, yet the stream is ready: with the day's budget gone a read answers at
    // once with an error, so waiting would be pointless. A spent minute, above, keeps the stream
    // unready.
    EXPECT_TRUE(in.ready());
    auto read = in.read(10);
    ASSERT_FALSE(read);
    EXPECT_TRUE(flow_stream_text(read.error()).starts_with("egress_budget:")) << flow_stream_text(read.error());
    EXPECT_EQ(read.error().failure.net_code, NetErrorCode::ConnectionAborted);
}

TEST(EgressFlowLife, AUdpFlowWithNoDatagramEitherWayEnds) {
    FlowRig rig;
    // Set before the flow is opened, to keep the test short. The closing message quotes this
    // value.
    rig.door->flow_idle = 300ms;
    rig.carrier->play_link(LinkAnswer(std::make_shared<MemoryLink>(1200, "udp")));
    rig.resolve();
    // Taken before the opening, so the time measured from here can't be shorter than the flow's
    // own idle time.
    const auto opened_at = std::chrono::steady_clock::now();
    auto result = rig.open(Transport::Udp);
    auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&result);
    ASSERT_TRUE(flow);
    // Clears any wake raised by the opening, so that the one seen at the end of the test tells of
    // the flow ending.
    rig.wakes->mark_seen();
    EXPECT_FALSE((*flow)->datagram_status());
    ASSERT_TRUE(eventually([&] { return bool((*flow)->datagram_status()); }));
    EXPECT_GE(std::chrono::steady_clock::now() - opened_at, 300ms);
    EXPECT_EQ((*flow)->datagram_status()->message(),
              "egress_io: the UDP flow to api.example.com ended after 300 ms with no datagram either way");
    EXPECT_TRUE(rig.wakes->pending());
}

TEST(EgressFlowGrant, AChangedGrantClosesTheFlowsItNoLongerAllows) {
    struct Case {
        Grant grant;
        std::string fault; // empty: the flow stays open
    };
    Grant closed_grid = flow_grant();
    closed_grid.grid.mode = "closed";
    std::vector<Case> cases;
    cases.push_back({flow_grant({{.name = "other.example.com", .kinds = {"tcp"}, .pinned = {"203.0.113.7"}}}),
                     "egress_refused: api.example.com is no longer allowed for this machine"});
    cases.push_back({std::move(closed_grid), "egress_refused: machines on a closed grid can't reach the internet"});
    cases.push_back({flow_grant(), ""});
    for (Case& c : cases) {
        FlowRig rig;
        auto link = std::make_shared<MemoryLink>(std::nullopt, "tcp");
        auto hold = rig.open_tcp(link);
        ASSERT_TRUE(hold);
        // The allowance is chosen to work against each case. A flow that should close has plenty
        // left, so only the grant can be the reason; the flow that should stay open has its
        // allowance used up, which alone must not close it.
        rig.carrier->set_allowance(
            {.state = c.fault.empty() ? EgressAllowance::State::UsedUp : EgressAllowance::State::Available,
             .resets_in = 60s});
        rig.regrant(std::move(c.grant));
        FlowInput in(hold);
        if (c.fault.empty()) {
            EXPECT_FALSE(hold->flow->closed.load());
            EXPECT_TRUE(in.read(10));
            continue;
        }
        // Checked without waiting: the flow is already closed when the reconcile returns.
        EXPECT_TRUE(hold->flow->closed.load()) << c.fault;
        EXPECT_EQ(flow_stream_text(in.read(10).error()), c.fault);
        EXPECT_EQ(link->closed_with().value_or(std::pair{0u, std::string("<open>")}).second, "no longer allowed");
        // The guest still has its hold, so the place is given back by the closing itself and not
        // by the guest letting go.
        EXPECT_EQ(rig.host->live->load(), 0u);
    }
}

} // namespace
} // namespace zemlar_workload
