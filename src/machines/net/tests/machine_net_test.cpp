// The machine network of local machines: which addresses a machine may
// reach, the lookups that pin a site's addresses into its grant, the check
// before each connection, the per-machine log, and a booted machine's web
// request carried to a listed site on loopback.
#include "machines/net/local_egress.hpp"
#include "machines/net/machine_net.hpp"
#include "machines/net/machine_net_handle.hpp"
#include "machines/net/machine_net_log.hpp"
#include "machines/net/site_watch.hpp"
#include "machines/net/tests/net_log_lines.hpp"

#include "zemlar-workload/egress/tests/fetch_guest.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/tests/components.hpp"

#include "base/rt.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tallowin::machines {
namespace {

namespace zw = zemlar_workload;

// Throws instead of returning an empty value, so a mistyped address in a test's table ends that
// test and shows the text that would not parse. Called inside a table lookup, the exception leaves
// the lookup itself and is not turned into a "no such name" answer.
IpAddress net_ip(std::string_view text) {
    auto parsed = platform::parse_ip(text);
    if (!parsed) throw std::runtime_error("not an address: " + std::string(text));
    return *parsed;
}

// An address with no class becomes the word "none", so the case tables can hold plain words and a
// mismatch prints readably.
std::string net_class_text(std::optional<AddressClass> c) { return c ? std::string(class_word(*c)) : "none"; }

// A start whose task never wakes.
WatchTimer net_no_wakes() {
    // Both the delay and the job are dropped, so no later pass runs and a test's lookup count is
    // exactly what the start itself made.
    return [](std::chrono::seconds, std::function<void()>) {};
}

using net_tests::NetLogLines;

// Answers from a table of names; counts the lookups.
struct NetTableSource {
    // The transparent comparator lets `find` take the lookup's string_view without building a
    // string. A name missing here is a failed lookup, which differs from a name that is present
    // with only private addresses.
    std::map<std::string, std::vector<std::string>, std::less<>> answers;
    std::vector<LocalNetwork> networks;
    int lookups = 0;
    NetSource source() {
        // Both callbacks capture `this`, so the table must stay in place and outlive the source
        // and every handle started with it. `networks` is read at each call, so a later change to
        // the field is seen.
        return {.networks = [this] { return networks; },
                .resolve = [this](std::string_view name,
                                  std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
                    // Counted before the name is searched for, so a failed lookup counts too.
                    ++lookups;
                    auto at = answers.find(name);
                    if (at == answers.end()) return std::unexpected(std::string("no such name"));
                    std::vector<IpAddress> out;
                    for (const auto& text : at->second) out.push_back(net_ip(text));
                    return out;
                }};
    }
};

TEST(MachineAddressClasses, SpecialRangesAreNamedAndPublicOnesHaveNone) {
    const std::pair<const char*, const char*> cases[] = {
        {"100.64.0.1", "shared"},        {"100.128.0.1", "none"},        {"172.32.0.1", "none"},
        {"198.19.255.255", "benchmarking"}, {"255.255.255.255", "broadcast"}, {"240.0.0.1", "reserved"},
        {"0.1.2.3", "this_network"},     {"8.8.8.8", "none"},            {"::ffff:10.0.0.1", "private"},
        {"64:ff9b::7f00:1", "loopback"}, {"64:ff9b:1::1", "translation"}, {"2001:db8::1", "documentation"},
        {"2001::1", "tunnel"},           {"2001:100::1", "protocol"},    {"4000::1", "reserved"},
        {"::2", "reserved"},             {"::", "unspecified"},          {"::1", "loopback"},
        {"fe80::1", "link_local"},       {"2606:4700::1", "none"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(net_class_text(address_class(net_ip(text))), expected) << text;
}

TEST(MachineAddressClasses, ThisComputersAddressesAndNetworksAreKeptFromMachines) {
    struct Case {
        const char* computer;
        std::uint8_t prefix;
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        {"192.168.1.20", 24, "192.168.1.20", "private"},  {"203.0.113.7", 24, "203.0.113.99", "documentation"},
        {"81.2.69.10", 24, "81.2.69.11", "same_network"}, {"81.2.69.10", 24, "81.2.70.1", "none"},
        {"81.2.69.10", 8, "81.2.69.11", "none"},          {"81.2.69.10", 8, "81.2.69.10", "this_computer"},
        {"81.2.69.10", 24, "::ffff:81.2.69.10", "this_computer"},
        {"2a00:1450::5", 64, "2a00:1450::9", "same_network"}, {"2a00:1450::5", 32, "2a00:1450::9", "none"},
    };
    for (const Case& c : cases) {
        const std::vector<LocalNetwork> networks{{net_ip(c.computer), c.prefix}};
        // The prefix is an 8-bit integer, which a stream would print as a character without the
        // cast.
        EXPECT_EQ(net_class_text(address_class_for_machine(net_ip(c.address), networks)), c.expected)
            << c.address << " beside " << c.computer << "/" << int(c.prefix);
    }
}

TEST(MachineSiteChecks, LookupsKeepPublicAddressesAndChecksRefuseTheRestInWords) {
    NetTableSource table;
    table.answers = {{"loop.example", {"127.0.0.1"}},
                     {"many.example",
                      {"81.2.69.1", "10.0.0.1", "81.2.69.2", "81.2.69.1", "81.2.69.3", "81.2.69.4", "81.2.69.5",
                       "81.2.69.6", "81.2.69.7"}}};
    const NetSource source = table.source();

    const SiteLookup loop = MachineNet::resolve_site("loop.example", 443, source);
    EXPECT_TRUE(loop.addrs.empty());
    EXPECT_EQ(net_class_text(loop.refused_class), "loopback");

    const SiteLookup many = MachineNet::resolve_site("many.example", 443, source);
    std::vector<std::string> kept;
    for (const auto& a : many.addrs) kept.push_back(platform::ip_text(a));
    EXPECT_EQ(kept, (std::vector<std::string>{"81.2.69.1", "81.2.69.2", "81.2.69.3", "81.2.69.4", "81.2.69.5",
                                              "81.2.69.6"}));
    EXPECT_FALSE(many.refused_class);
    // A name that fails to resolve has no class either, which keeps "points somewhere refused"
    // apart from "no answer".
    EXPECT_FALSE(MachineNet::resolve_site("gone.example", 443, source).refused_class);

    SiteRefusals refusals;
    // The target checked next carries no addresses, so the check can only learn why from what was
    // noted for this name and port.
    refusals.note("loop.example", 443, loop);
    const auto refused = MachineNet::check_target(refusals, {"loop.example", {}, 443}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "egress_refused: loop.example points at this computer, and a machine is not connected to it");
    // A failed lookup leaves what the last answer said.
    refusals.note("loop.example", 443, SiteLookup{});
    EXPECT_EQ(MachineNet::check_target(refusals, {"loop.example", {}, 443}, {}).error().kind,
              zw::EgressErrorKind::Refused);

    // Nothing was ever noted for this name, so the same empty address list gives "unreachable"
    // here, where loop.example gave "refused".
    const auto unknown = MachineNet::check_target(refusals, {"new.example", {}, 443}, {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(),
              "egress_unreachable: new.example has no public address this computer can find yet (is it online?)");

    // The computer moved onto the network the pinned addresses are on.
    const std::vector<LocalNetwork> moved{{net_ip("81.2.69.9"), 24}};
    const auto now_local =
        MachineNet::check_target(refusals, {"many.example", {"81.2.69.1", "not an address", "81.2.69.9"}, 443}, moved);
    ASSERT_FALSE(now_local);
    EXPECT_EQ(now_local.error().detail,
              "many.example is on the same network as this computer, and a machine is not connected to those");
    const auto allowed =
        MachineNet::check_target(refusals, {"many.example", {"10.0.0.1", "8.8.8.8", "81.2.69.1", "1.1.1.1"}, 443}, moved);
    ASSERT_TRUE(allowed);
    ASSERT_EQ(allowed->size(), 2u);
    EXPECT_EQ(platform::ip_text(allowed->back()), "1.1.1.1");
}

TEST(MachineSiteChecks, ThisComputersNetworksAreReadAtMostOnceInTenSeconds) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    int reads = 0;
    // Each read returns a list one entry longer than the last, so the size of what `get` returns
    // tells which read the copy came from.
    LocalNetworkCache cache([&] { return std::vector<LocalNetwork>(++reads, LocalNetwork{}); }, [&] { return now; });
    // The last call comes 63 × 150 ms = 9.45 s after the first, still inside the ten seconds; the
    // clock then stands at 9.6 s.
    for (int i = 0; i < 64; ++i) {
        (void)cache.get();
        now += std::chrono::milliseconds(150);
    }
    EXPECT_EQ(reads, 1);
    // Now 10.6 s after the first read, so the next call reads again and gets two entries.
    now += std::chrono::seconds(1);
    EXPECT_EQ(cache.get().size(), 2u);
    now -= std::chrono::minutes(5); // a clock that went back keeps the copy
    EXPECT_EQ(cache.get().size(), 2u);
}

TEST(MachineSiteList, ABrokenSettingOrAnUnusableEntryIsWarnedOfAndTheRestKept) {
    // Must exist before the sites are loaded, because it holds only the lines written during its
    // own lifetime.
    NetLogLines log;
    const LoadedSites broken = MachineNet::load_sites_from(
        std::unexpected(base::Error("has a mistake in it (line 1: expected a key)")));
    EXPECT_TRUE(broken.entries.empty());
    EXPECT_EQ(broken.reason, "has a mistake in it (line 1: expected a key)");
    // The last label, 0x1F, is a number, so the entry counts as an address and is dropped alone.
    // `reason` stays empty because the setting as a whole could be read.
    const LoadedSites some = MachineNet::load_sites_from(std::string("host.0x1F, example.org"));
    EXPECT_FALSE(some.reason);
    ASSERT_EQ(some.entries.size(), 1u);
    EXPECT_EQ(some.entries[0].name, "example.org");
    // `taken` copies the lines without clearing them, so the warnings of both loads are expected
    // here in order.
    EXPECT_EQ(log.taken(),
              (std::vector<std::string>{"settings :: the settings file has a mistake in it (line 1: expected a key); "
                                        "local machines get no internet",
                                        "settings :: host.0x1F is an address; list a site by its name"}));
}

TEST(MachineSiteGrant, TheStartPinsEachSitesPublicAddressesIntoOneSignedGrant) {
    NetLogLines log;
    NetTableSource table;
    table.answers = {{"example.com", {"93.184.216.34", "2606:2800:220:1::946"}}, {"lan.example", {"192.168.1.10"}}};
    // Three entries but two sites: the plain example.com and its 443/udp entry share a name and
    // port, so they end up as one site with the kinds of both.
    const auto sites = MachineNet::site_entries("example.com example.com:443/udp lan.example").entries;
    const MachineNetHandle handle = MachineNet::start("m", sites, table.source(), {}, net_no_wakes());
    ASSERT_TRUE(handle.started());
    // One lookup for each name and port, not for each entry, and all done before the start
    // returns.
    EXPECT_EQ(table.lookups, 2);
    const zw::Grant& grant = *handle.grant();
    EXPECT_EQ(grant.generation, 1u);
    EXPECT_TRUE(grant.is_signed);
    EXPECT_EQ(grant.grid, zw::GrantGrid{});
    std::vector<std::string> rungs;
    for (const auto& rung : grant.rungs) {
        rungs.push_back(rung.name);
        // Only the "egress" rung is given any budget, 16 at once; each other rung is present with
        // zero.
        EXPECT_EQ(rung.budget, (zw::Budget{.concurrent = rung.name == "egress" ? 16u : 0u})) << rung.name;
    }
    // The grant must carry the same rungs, in the same order, as the open budgets.
    std::vector<std::string> open;
    for (const auto& rung : zw::Grant::open_budgets()) open.push_back(rung.name);
    EXPECT_EQ(rungs, open);
    ASSERT_EQ(grant.sites.size(), 2u);
    EXPECT_EQ(grant.sites[0].name, "example.com");
    EXPECT_EQ(grant.sites[0].port, 443u);
    EXPECT_EQ(grant.sites[0].kinds, (std::vector<std::string>{"fetch", "tcp", "udp"}));
    EXPECT_EQ(grant.sites[0].addresses, (std::vector<std::string>{"93.184.216.34", "2606:2800:220:1::946"}));
    EXPECT_GT(grant.sites[0].granted_unix_ms, 0u);
    // A site without a public address stays in the grant with an empty list, so it is still a
    // listed site and a later pass can fill it in.
    EXPECT_TRUE(grant.sites[1].addresses.empty());
    // The first number counts the three list entries, not the two sites of the grant.
    EXPECT_EQ(log.taken(), std::vector<std::string>{"m :: 3 site(s) allowed, 1 name(s) with no address yet"});

    // The machine's flows to the name with only a private address are refused in words.
    const auto lan = handle.egress->connect_tcp({"lan.example", {}, 443}, {}).get();
    ASSERT_FALSE(lan);
    EXPECT_EQ(lan.error().detail,
              "lan.example points only at private addresses, and a machine is not connected to those");

    // With no sites nothing is started: there is no grant to hand over and no task to look names
    // up again.
    const MachineNetHandle none = MachineNet::start("m", {}, table.source(), {}, net_no_wakes());
    EXPECT_FALSE(none.started());
    EXPECT_FALSE(none.grant());
    EXPECT_FALSE(none.watch);
}

TEST(MachineNetLogs, ClipsFieldsAndHoldsAFloodOfRefusalsBackPerMachine) {
    // The limit counts characters of the input, neither bytes nor the escaped output: "a", the
    // escape character and "[" make three, though the escape is written out as six characters, and
    // the two-byte é counts once. The ellipsis appears only when something was cut.
    const std::tuple<std::string, std::size_t, std::string> clips[] = {
        {"abc", 2, "ab\u2026"}, {"abc", 3, "abc"}, {"a\x1b[2Jb", 3, "a\\u{1b}[\u2026"}, {"\u2028x", 5, "\\u{2028}x"},
        {"caf\xc3\xa9!", 4, "caf\xc3\xa9\u2026"}};
    for (const auto& [text, max, expected] : clips) EXPECT_EQ(clip_for_log(text, max), expected) << text;

    NetLogLines log;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The test and the egress each hold the log, and both must let go before it is destroyed.
    auto flooded_log = std::make_shared<MachineNetLog>("m", [&] { return now; });
    auto other_log = std::make_shared<MachineNetLog>("n", [&] { return now; });
    auto flooded = std::make_unique<LocalEgress>(flooded_log, std::make_shared<SiteRefusals>());
    LocalEgress other(other_log, std::make_shared<SiteRefusals>());
    const zw::EgressRefusalReport report{.name = "x", .port = 443, .protocol = "tcp", .label = "tcp open",
                                         .code = "egress_refused", .message = "no", .trace_id = {}, .run_id = {}};
    // Twenty of the 25 are written and five are only counted.
    for (int i = 0; i < 25; ++i) flooded->report_refusal(report);
    // The label is cut at the first "?" or "#", whichever comes first, so neither query nor
    // fragment reaches the log.
    for (const char* label : {"/search?q=cats#top", "/search#top?q=cats"})
        other.report_refusal({.name = "y", .port = 80, .protocol = "fetch", .label = label, .code = "egress_refused",
                              .message = "no", .trace_id = {}, .run_id = {}});
    auto lines = log.taken();
    // 20 lines from "m" and 2 from "n": each machine has its own allowance, so a flood from one
    // does not silence another.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "m :: refused x:443 tcp open (egress_refused): no");
    EXPECT_EQ(lines[20], "n :: refused y:80 /search (egress_refused): no");
    EXPECT_EQ(lines[21], "n :: refused y:80 /search (egress_refused): no");

    // After ten seconds a new allowance begins. The next report first writes how many were left
    // out, then its own line, which makes 24.
    now += std::chrono::seconds(10);
    flooded->report_refusal(report);
    lines = log.taken();
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[22], "m :: 5 more refusal(s) and failure(s) were not recorded");
    EXPECT_EQ(lines[23], "m :: refused x:443 tcp open (egress_refused): no");

    // The report just above already used one of the twenty places; the line that told of the five
    // left out used none.
    for (int i = 0; i < 22; ++i) flooded->report_refusal(report); // 19 more pass, 3 are left out
    EXPECT_EQ(log.taken().size(), 24u + 19u);
    // The remaining count is written only once both owners are gone. While either still holds the
    // log, the last three refusals would stay untold.
    flooded_log.reset();
    flooded.reset();
    EXPECT_EQ(log.taken().size(), 24u + 19u + 1u);
    EXPECT_EQ(log.taken().back(), "m :: 3 more refusal(s) and failure(s) were not recorded");
}

TEST(MachineNetLogs, QuicIsRefusedInWordsAndTheCarrierLendsFreely) {
    NetLogLines log;
    LocalEgress egress(std::make_shared<MachineNetLog>("m"), std::make_shared<SiteRefusals>());
    // The target has a public address, so the refusal is about the protocol and not about where
    // the site points.
    const auto quic = egress.connect_quic({"example.com", {"93.184.216.34"}, 443}, "h3", {}).get();
    ASSERT_FALSE(quic);
    EXPECT_EQ(quic.error().message(),
              "egress_refused: a local machine reaches example.com with web requests, TCP connections and UDP only");
    EXPECT_EQ(egress.standing().state, zw::EgressAllowance::State::Available);
    EXPECT_EQ(egress.pooled_count(), 0u);
    // The refused connection writes no line by itself; refusals reach the log through
    // `report_refusal`.
    EXPECT_TRUE(log.taken().empty());
}

TEST(MachineNetBoot, ABootedMachineReachesItsListedSiteAndIsRefusedAnotherInWords) {
    // The certificate names api.example.com, so the TLS name check holds although the connection
    // goes to 127.0.0.1.
    testing_support::HttpServer site(testing_support::HttpServer::Options{
        .tls = true, .bind_address = "127.0.0.1", .dns_names = {"api.example.com"}});
    site.enqueue(testing_support::Response::text(200, "hello from the site"));
    NetLogLines log;
    NetTableSource table;
    // Has to be a public address: a loopback answer would be dropped by the lookup and the site
    // would have nothing pinned.
    table.answers = {{"api.example.com", {"81.2.69.10"}}};
    // Production never lets loopback through; here the listed site's public
    // address is dialled on the loopback server.
    LocalEgressOptions options;
    options.ca_file = site.ca_file();
    // The grant and the URL keep port 443; only the dialled port changes to the one the test
    // server listens on.
    options.dial_port = site.port();
    options.check = [](const SiteRefusals& refusals, const zw::EgressTarget& target) {
        // The real check runs first and its refusals are passed on, so only a target it allows is
        // redirected. The empty network list keeps the result independent of the computer running
        // the test.
        auto checked = MachineNet::check_target(refusals, target, {});
        if (!checked) return checked;
        return std::expected<std::vector<IpAddress>, zw::EgressError>(std::vector{net_ip("127.0.0.1")});
    };
    const MachineNetHandle network = MachineNet::start("m", MachineNet::site_entries("api.example.com").entries,
                                                       table.source(), options, net_no_wakes());
    zw::BootContext context;
    // Must come before the boot, which takes the grant and the carrier from this context.
    network.attach(context);

    auto engine = zw::WorkloadEngine::build(zw::EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(engine) << engine.error().text();
    const auto image = zw::testing::component(
        "egress-guest", zw::testing::core(zw::testing::kFetcherBody + zw::testing::kHandleOnly, zw::testing::kFetcherImports),
        zw::testing::kEgressGuestWorld);
    auto machine = zw::MachineBoot::boot(*engine, {.deadline_ms = 20'000}, nullptr, image, 80, 24, context);
    ASSERT_TRUE(machine) << machine.error().message;
    // Sends the URL as typed input and returns what the guest wrote in that same exchange. A
    // failed exchange becomes a "<failed: ...>" text, so the comparison shows the cause.
    const auto console = [&](std::string_view url) {
        const std::vector<std::uint8_t> typed(url.begin(), url.end());
        auto out = machine->exchange(typed, 0, 0, 0);
        if (!out.result) return "<failed: " + out.result.error().text() + ">";
        return std::string(out.result->output.begin(), out.result->output.end());
    };
    EXPECT_EQ(console("https://api.example.com/hello"), "hello from the site");
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].target, "/hello");
    EXPECT_EQ(console("https://other.example/"), "egress_refused: this machine isn't allowed to reach other.example");
    // Still one request: the refused URL never reached the server.
    EXPECT_EQ(site.requests().size(), 1u);
    // A body cut short is a failure, never the whole answer.
    site.enqueue(testing_support::Response::text(200, "the first half").cut_short());
    // "the first half" is 14 bytes, the count named in the error. Only the start of the message is
    // compared, since the detail in parentheses is left open.
    const std::string cut = console("https://api.example.com/half");
    EXPECT_TRUE(cut.starts_with("egress_io: the request to api.example.com failed: its answer was cut short after "
                                "14 bytes (")) << cut;
    const auto lines = log.taken();
    // Lines are searched for and not indexed, so others written during the boot or the requests do
    // not matter.
    EXPECT_NE(std::ranges::find(lines, "m :: 1 site(s) allowed, 0 name(s) with no address yet"), lines.end());
    const auto refusal = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("m :: refused "); });
    ASSERT_NE(refusal, lines.end());
    EXPECT_EQ(*refusal, "m :: refused other.example:443 GET / (egress_refused): this machine isn't allowed to reach "
                        "other.example");
}

} // namespace
} // namespace tallowin::machines
