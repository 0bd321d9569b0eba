// The pure rules of a machine's internet calls: addresses, headers, errors,
// sites, the minute's window and the refusal words.
#include "zemlar-workload/egress/access.hpp"
#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/local_address.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/url.hpp"
#include "zemlar-workload/grant.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// Every row goes through check_url and is compared as a whole, so the refusal words are pinned
// letter for letter: rewording a refusal in the code breaks its row here.
TEST(EgressUrlRules, AUrlNamesItsSiteOrSaysWhyNot) {
    struct Case {
        std::string url;
        std::expected<EgressUrl, std::string> want;
    };
    const std::string long_name(254, 'a');
    const Case cases[] = {
        {"HTTPS://Api.Example.COM./", EgressUrl{"api.example.com", "/", 443}},
        {"https://a.example?x", EgressUrl{"a.example", "/?x", 443}},
        {"https://a.example:+8443/p?q=1", EgressUrl{"a.example", "/p?q=1", 8443}},
        {"https://a.example/p@q", EgressUrl{"a.example", "/p@q", 443}},
        {"https://1a.example/", EgressUrl{"1a.example", "/", 443}},
        {"http://x.com", std::unexpected("machines reach the internet over https only")},
        {"https://10.1.2.3/", std::unexpected("machines reach the internet by name, not by address")},
        {"https://a.0x10/", std::unexpected("machines reach the internet by name, not by address")},
        {"https://a.123/", std::unexpected("machines reach the internet by name, not by address")},
        {"https://[::1]/", std::unexpected("machines reach the internet by name, not by address")},
        {"https://:443", std::unexpected("the address names no site")},
        {"https://a.example:70000/", std::unexpected("70000 isn't a port")},
        {"https://a.example:0/", std::unexpected("0 isn't a port")},
        {"https://a.example:/", std::unexpected(" isn't a port")},
        {"https://a.example:12345678901234567890/", std::unexpected("1234567890123456 isn't a port")},
        {"https://a_b.example/", std::unexpected("a_b.example isn't a name this machine can reach")},
        {"https://intranet/", std::unexpected("intranet isn't a name this machine can reach")},
        {"https://a.example../", std::unexpected("a.example.. isn't a name this machine can reach")},
        {"https://a.example/#x", std::unexpected("an address can't carry a #fragment")},
        {"https://u:p@a.example/", std::unexpected("an address can't carry a user name or password")},
        {"https://a b.example/", std::unexpected("an address can't carry spaces or control characters")},
        {"ftp://a.example/", std::unexpected("ftp://a.example/ isn't an https address")},
        {"a.example", std::unexpected("a.example isn't an https address")},
        {"https://\xc3\xa9.example/",
         std::unexpected("\xc3\xa9.example isn't a name this machine can reach; use its xn-- form")},
        {"", std::unexpected("an address is needed, like https://api.example.com/")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(egress::check_url(c.url), c.want) << c.url;

    std::string name;
    // Builds a name of exactly 253 characters from labels of at most 63: the size grows 63, 127,
    // 191, and then the last label gets 253 - 191 - 1 = 61 letters, the 1 being its dot.
    while (name.size() < 253)
        name += (name.empty() ? "" : ".") +
                std::string(std::min<size_t>(63, 253 - name.size() - (name.empty() ? 0 : 1)), 'a');
    // Stops here if the builder is off, since the next two checks only mean something right at the
    // limit.
    ASSERT_EQ(name.size(), 253u);
    EXPECT_TRUE(egress::is_dns_name(name));
    // The last label grows from 61 to 62 letters and stays legal, so only the total of 254 can be
    // the reason for the no.
    EXPECT_FALSE(egress::is_dns_name(name + "a"));
    EXPECT_FALSE(egress::is_dns_name("-a.example"));
    // The other way round: the whole name is short, but one label has 64 letters.
    EXPECT_FALSE(egress::is_dns_name(std::string(64, 'a') + ".example"));
}

TEST(EgressHeaderRules, OutboundHeadersAreLowerCasedCheckedAndStrippedOfHopHeaders) {
    using egress::outbound_headers;
    const std::string agent(egress::machine_user_agent());
    // The expected ending is built from the agent's own beginning: whatever stands before
    // "-machine/" must come back as the host of the link. Without that marker, substr gives the
    // whole text and the check fails.
    EXPECT_TRUE(agent.ends_with("-machine/1 (+https://" + agent.substr(0, agent.find("-machine/")) + "/machines)"))
        << agent;

    // A caller's own user agent is kept under its lower-cased name; the default is added only when
    // none was given.
    EXPECT_EQ(outbound_headers({{"User-Agent", "x"}}), (HeaderList{{"user-agent", "x"}}));
    EXPECT_EQ(outbound_headers({}), (HeaderList{{"user-agent", agent}}));
    // Connection lists "close" and "X-Foo", so headers of those names are dropped as well,
    // including the X-Foo that stands before the Connection line. The list therefore has to be
    // gathered before any header is let through. The survivors keep their order, the default agent
    // comes last, and a tab inside a value is allowed.
    EXPECT_EQ(outbound_headers({{"X-Foo", "1"},
                                {"Connection", "close, X-Foo"},
                                {"Accept", "*/*"},
                                {"x-foo", "2"},
                                {"close", "?"},
                                {"Host", "h"},
                                {"Content-Length", "3"},
                                {"X-Obrixnet-Persona", "p"},
                                {":authority", "a"},
                                {"X-A", "tab\tkept"}}),
              (HeaderList{{"accept", "*/*"}, {"x-a", "tab\tkept"}, {"user-agent", agent}}));
    EXPECT_EQ(outbound_headers({{"x-a", "one\ntwo"}}), std::unexpected("the x-a header can't carry line breaks"));
    // Line breaks are checked before headers are dropped: :authority with a plain value vanishes
    // quietly in the case above, but with "\r" it fails the whole call.
    EXPECT_EQ(outbound_headers({{":authority", "a\r"}}),
              std::unexpected("the :authority header can't carry line breaks"));
    EXPECT_EQ(outbound_headers({{"a b", "v"}}), std::unexpected("a b isn't a header name"));
    EXPECT_EQ(outbound_headers({{"a:b", "v"}}), std::unexpected("a:b isn't a header name"));
    EXPECT_EQ(outbound_headers({{"", "v"}}), std::unexpected(" isn't a header name"));
    // The trailing space makes the name invalid, yet it isn't seen in the message, because the
    // quoted name is cut to 40 characters.
    EXPECT_EQ(outbound_headers({{std::string(50, 'N') + " ", "v"}}),
              std::unexpected(std::string(40, 'n') + " isn't a header name"));
}

TEST(EgressErrors, TextsReadBackAsTheirKindAndFieldsAreCutOnCharacters) {
    // The text before ": " picks the kind and the rest becomes the detail, without the prefix.
    EXPECT_EQ(EgressError::from_message("egress_budget: 16 connections at once; close one to reach another site"),
              (EgressError{EgressErrorKind::Budget, "16 connections at once; close one to reach another site"}));
    EXPECT_EQ(EgressError::from_message("egress_budget"), (EgressError{EgressErrorKind::Budget, ""}));
    // Without the space after the colon this isn't a known form, so the whole text becomes the
    // detail of an Io error and message() puts a second prefix in front. Foreign prefixes such as
    // mail_refused end the same way.
    EXPECT_EQ(EgressError::from_message("egress_io:x").message(), "egress_io: egress_io:x");
    EXPECT_EQ(EgressError::from_message("mail_refused: no").message(), "egress_io: mail_refused: no");
    EXPECT_EQ(EgressError::from_message("egress_tls: bad").message(), "egress_tls: bad");

    const std::string euro = "\xe2\x82\xac"; // three bytes
    EXPECT_EQ(trace::clip_field(std::string(38, 'a') + euro + "b", 40), std::string(38, 'a'));
    EXPECT_EQ(trace::clip_field(std::string(37, 'a') + euro + "b", 40), std::string(37, 'a') + euro);
    EXPECT_EQ(trace::clip_field("short", 40), "short");

    // The last three numbers all differ, so swapping bytes in, bytes out and milliseconds would
    // show.
    EXPECT_EQ(trace::egress_event("a.example", 443, "ok", 200, 5, 6, 7), (TraceFields{{"name", "a.example"},
                                                                                      {"port", "443"},
                                                                                      {"verdict", "ok"},
                                                                                      {"status", "200"},
                                                                                      {"bytes_in", "5"},
                                                                                      {"bytes_out", "6"},
                                                                                      {"ms", "7"}}));
}

TEST(EgressAddresses, NamesAreNotAddressesAndLocalAddressesAreNeverReached) {
    // The last label is enough to make a host an address, even a bare "0x", and a trailing dot
    // doesn't hide it.
    for (const char* host : {"10.1.2.3", "a.0x10", "a.0x", "1.2", "a.b.123", "[::1]", "::1", "10.1.2.3."})
        EXPECT_TRUE(egress::host_is_address(host)) << host;
    for (const char* host : {"1a.example", "api.example.com", "a.0xg", ""})
        EXPECT_FALSE(egress::host_is_address(host)) << host;

    // Text that can't be parsed counts as local, so the answer in doubt is to refuse. An IPv4
    // address mapped into IPv6 is judged by the IPv4 part, which is why one such form is here and
    // another in the list below.
    for (const char* a : {"127.0.0.1", "10.0.0.5", "100.64.1.1", "169.254.1.1", "172.16.0.1", "192.168.1.1",
                          "192.0.0.8", "0.0.0.0", "224.0.0.1", "255.255.255.255", "::", "::1", "fd00::1", "fe80::1",
                          "ff02::1", "::ffff:127.0.0.1", "not an address"})
        EXPECT_TRUE(egress::is_local_address(a)) << a;
    // The 172 entry lies just past the private block, whose second number runs from 16 to 31.
    for (const char* a : {"203.0.113.7", "8.8.8.8", "172.32.0.1", "2001:db8::1", "::ffff:203.0.113.7"})
        EXPECT_FALSE(egress::is_local_address(a)) << a;
}

// The least a grant needs for egress: signed, with the egress rung. The tests take copies and
// break one condition at a time.
Grant signed_egress_grant() {
    Grant g;
    g.is_signed = true;
    g.rungs = {Rung{"egress", {}}};
    return g;
}

TEST(EgressSites, OnlyUsableEntriesOfAnOpenSignedGrantAreSites) {
    Grant g = signed_egress_grant();
    // The first entry is usable once tidied: the repeated fetch is merged and the unknown "poke"
    // ignored. The other three each lack one thing, a port, a known kind or a name, and give no
    // site.
    g.sites = {{"Api.Example.COM.", 443, {"tcp", "fetch", "fetch", "poke"}, {"203.0.113.7"}, 0},
               {"zero.example", 0, {"fetch"}, {}, 0},
               {"unknown.example", 443, {"poke"}, {}, 0},
               {".", 443, {"fetch"}, {}, 0}};
    for (int i = 0; i < 70; ++i)
        g.sites.push_back({"s" + std::to_string(i) + ".example", 443, {"fetch"}, {}, 0});
    const auto sites = egress::sites_of(g);
    // 71 entries are usable and 64 are kept. The three bad ones take no place, so s0 sits at index
    // 1 and s62 at index 63. It's an ASSERT because sites[63] is read below.
    ASSERT_EQ(sites.size(), 64u);
    EXPECT_EQ(sites[0], (EgressSite{"api.example.com", {SiteKind::Fetch, SiteKind::Tcp}, {"203.0.113.7"}, 443}));
    EXPECT_EQ(sites[63].name, "s62.example");

    // The answer points into the vector passed in, so that vector must outlive it.
    EXPECT_EQ(egress::site_for(sites, "api.example.com", 443).value(), &sites[0]);
    // A refusal names the port only when it isn't 443, as the next check shows.
    EXPECT_EQ(egress::site_for(sites, "api.example.com", 8443),
              std::unexpected("egress_refused: this machine isn't allowed to reach api.example.com:8443"));
    EXPECT_EQ(egress::site_for(sites, "b.example", 443),
              std::unexpected("egress_refused: this machine isn't allowed to reach b.example"));
    EXPECT_EQ(egress::kinds_refusal({"a.example", {SiteKind::Stream, SiteKind::Tcp, SiteKind::Udp}, {}, 443}),
              "egress_refused: a.example is allowed for connections, TCP connections and UDP only");
    EXPECT_EQ(egress::kinds_refusal({"a.example", {SiteKind::Datagram}, {}, 443}),
              "egress_refused: a.example is allowed for datagrams only");

    // The unary plus turns each lambda into a plain function pointer; without it the four would
    // have different types and couldn't share one list.
    for (auto spoil : {+[](Grant& x) { x.is_signed = false; }, +[](Grant& x) { x.grid.mode = "closed"; },
                       +[](Grant& x) { x.range = RangeRole{}; }, +[](Grant& x) { x.rungs.clear(); }}) {
        Grant spoilt = g;
        spoil(spoilt);
        EXPECT_TRUE(egress::sites_of(spoilt).empty());
    }
}

TEST(EgressAccess, TheAllowanceComesBeforeTheGrantAndSaysWhenItResets) {
    using State = EgressAllowance::State;
    const Grant ok = signed_egress_grant();
    Grant unsigned_grant = ok;
    unsigned_grant.is_signed = false;
    Grant range = ok;
    range.range = RangeRole{};
    // Even with the grid mode open, a range role alone is refused as a closed grid.
    range.grid.mode = "open";
    Grant no_rung = ok;
    no_rung.rungs = {Rung{"mail", {}}};
    const EgressAllowance available{State::Available, 0s};

    EXPECT_EQ(egress::access_refusal(available, ok), std::nullopt);
    EXPECT_EQ(egress::access_refusal({State::LendsNone, 0s}, ok),
              "egress_refused: this computer lends no internet access");
    EXPECT_EQ(egress::access_refusal(available, unsigned_grant), "egress_refused: this machine has no internet access");
    EXPECT_EQ(egress::access_refusal(available, no_rung), "egress_refused: this machine has no internet access");
    EXPECT_EQ(egress::access_refusal(available, range),
              "egress_refused: machines on a closed grid can't reach the internet");
    // This grant is unsigned too, so getting the budget words proves that the allowance is looked
    // at first.
    EXPECT_EQ(egress::access_refusal({State::UsedUp, 59s}, unsigned_grant),
              "egress_budget: this computer's internet allowance for today is used up; resets in 59 s");

    struct Case {
        uint64_t seconds;
        const char* text;
    };
    // Under an hour the time is rounded up, so 61 s reads 2 min and 3599 s reads 60 min; zero
    // still says 1 s. From an hour on, spare seconds are dropped: 3630 is 1 h, and 3660 is the
    // first to show a minute.
    for (const Case& c : {Case{0, "1 s"}, Case{59, "59 s"}, Case{61, "2 min"}, Case{3599, "60 min"}, Case{3600, "1 h"},
                          Case{3630, "1 h"}, Case{3660, "1 h 1 min"}})
        EXPECT_EQ(egress::resets_text(c.seconds), c.text) << c.seconds;
}

TEST(EgressWindow, TheMinuteWindowSaysHowLongUntilBytesFitAndDeadlinesKeepTheirMargin) {
    OutWindow w;
    EXPECT_EQ(w.wait_for(1000, 1000, 1000), std::nullopt);
    // More than the whole limit is answered with the full 60 seconds, even though nothing is
    // booked yet.
    EXPECT_EQ(w.wait_for(1000, 1000, 1001), 60u);
    w.book(1000, 600);
    w.book(1010, 300);
    // 600 + 300 + 100 is exactly the limit of 1000, which still fits.
    EXPECT_EQ(w.wait_for(1020, 1000, 100), std::nullopt);
    EXPECT_EQ(w.wait_for(1020, 1000, 200), 40u); // the slot of 1000 leaves at 1060
    // With the 600 gone, 300 + 800 is still too much, so the wait runs until the slot of 1010
    // leaves at 1070.
    EXPECT_EQ(w.wait_for(1020, 1000, 800), 50u); // both must leave
    EXPECT_EQ(w.wait_for(1061, 1000, 700), std::nullopt);

    const MonotonicInstant now = std::chrono::steady_clock::now();
    // One fixed instant serves all four checks, so they can compare exactly. With no deadline the
    // cap of 30 s applies; otherwise 50 ms are held back, so 1 s leaves 950 ms, and 40 ms or a
    // past deadline gives zero, never a negative time.
    EXPECT_EQ(EgressHost::time_left(std::nullopt, now, 30s), 30s);
    EXPECT_EQ(EgressHost::time_left(now + 40ms, now, 30s), 0s);
    EXPECT_EQ(EgressHost::time_left(now + 1s, now, 30s), 950ms);
    EXPECT_EQ(EgressHost::time_left(now - 1s, now, 30s), 0s);
}

} // namespace
} // namespace zemlar_workload
