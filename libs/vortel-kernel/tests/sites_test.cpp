/*
 * Covers the ways a list of reachable network sites comes in, from a typed line, a stored record
 * or an environment variable, and how it is then queried. A typed line is forgiving and is brought
 * to one canonical form, while the record and the variable must already hold names in that form.
 * Settling sorts a list, removes repeats and drops invalid sites, so the order of the input does
 * not show in the result. The last test checks that the default egress hook lends no access at
 * all.
 */
#include "vortel-kernel/egress_hook.hpp"
#include "vortel-kernel/sites.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using sites::Site;
using sites::SiteKind;

// One row serves both outcomes, and the empty or filled `code` decides how `text` is compared: in
// full for an accepted line, as a fragment of the message for a refused one.
struct LineCase {
    std::string line;
    std::string code; // empty: accepted
    std::string text; // canonical text when accepted, else a piece of the sentence
};

TEST(SiteLine, ReadsOrRefusesEachForm) {
    const std::string long_line(301, 'a');
    // Spaces around the line are trimmed, letters lowered and one final dot dropped, so the first
    // row becomes `api.example.com:443 tcp`. A second final dot is an error. Ports are plain
    // digits from 1 to 65535, without a plus sign or leading zero, and port 25 is refused over tcp
    // but not over udp. A last part that reads as hexadecimal makes the name an address: `0x1f`
    // does and `0x1g` does not. The 250 letters plus `.com` are reported for the whole name,
    // before the overlong part is.
    const LineCase cases[] = {
        {" API.Example.COM.:443\tTCP ", "", "api.example.com:443 tcp"},
        {"api.example.com:443", "no_kind", "say whether `api.example.com:443` is reached over tcp or udp, like "
                                           "api.example.com:443 tcp"},
        {"localhost:80 tcp", "single_label", "`localhost` is not a full name"},
        {"db.internal:5432 tcp", "reserved", "`db.internal` is kept for private networks"},
        {"my.home.arpa:80 tcp", "reserved", ""},
        {"notexample.com:443 tcp", "", "notexample.com:443 tcp"},
        {"10.0.0.1:443 tcp", "address", "`10.0.0.1` is an address"},
        {"[::1]:443 tcp", "address", "`[::1]:443` is an address"},
        {"fe80::1:443 tcp", "address", ""},
        {"a.0x1f:443 tcp", "address", ""},
        {"a.0x1g:443 tcp", "", "a.0x1g:443 tcp"},
        {"a.0x:443 tcp", "address", ""},
        {"api.example.com:0 tcp", "port", "`0` is not a port"},
        {"api.example.com:080 tcp", "port", "`080`"},
        {"api.example.com:65536 tcp", "port", ""},
        {"api.example.com:+443 tcp", "port", ""},
        {"api.example.com: tcp", "port", ""},
        {"api.example.com:65535 tcp", "", "api.example.com:65535 tcp"},
        {"mail.example.com:25 tcp", "mail_port", "port 587 or 465"},
        {"mail.example.com:25 udp", "", "mail.example.com:25 udp"},
        {"a.b:1 tcp x", "shape", "`a.b:1 tcp x` is not one site"},
        {"https://a.b/x tcp", "url", "`https://a.b/x` is a web address"},
        {"*.example.com:443 tcp", "wildcard", "`*.example.com:443` has a wildcard"},
        {"api.example.com tcp", "no_port", "say which port `api.example.com` is reached on, like api.example.com:443"},
        {":443 tcp", "no_name", ""},
        {".:443 tcp", "no_name", ""},
        {"a..b:443 tcp", "name", "`a..b` is not a site's name"},
        {"a.b..:443 tcp", "name", ""},
        {"a.b.:443 tcp", "", "a.b:443 tcp"},
        {"a_b.example.com:443 tcp", "name", ""},
        {"-a.example.com:443 tcp", "name", ""},
        {"a.example.com:443 sctp", "kind", "`sctp` is not tcp or udp"},
        {"a.example.com:443\rtcp", "control", "one line of plain characters"},
        {"a.example.com:443\ttcp", "", "a.example.com:443 tcp"},
        {"caf\xc3\xa9.example.com:443 tcp", "not_ascii", "xn--"},
        {" \t ", "empty", ""},
        {long_line, "too_long", "`" + std::string(79, 'a') + "…` is longer than a site can be"},
        {std::string(64, 'a') + ".example.com:443 tcp", "too_long", "has a part longer than 63 characters"},
        {std::string(250, 'a') + ".com:443 tcp", "too_long", "is longer than a site's name can be"},
    };
    for (const auto& c : cases) {
        // Attaches the input to each failure message, since the assertions below do not print it
        // themselves.
        SCOPED_TRACE(c.line);
        const auto site = sites::parse_line(c.line);
        if (c.code.empty()) {
            // An ASSERT leaves the whole test when it fails, which keeps the next line from
            // reading a site that is not there. The remaining rows are then not run.
            ASSERT_TRUE(site) << site.error().message;
            EXPECT_EQ(site->text(), c.text);
        } else {
            ASSERT_FALSE(site) << site->text();
            EXPECT_EQ(site.error().code, c.code) << site.error().message;
            // Searching for an empty string succeeds at position 0, so rows with an empty `text`
            // check the code alone.
            EXPECT_NE(site.error().message.find(c.text), std::string::npos) << site.error().message;
        }
    }
}

TEST(SiteLine, ShortensValuesPastEightyCharacters) {
    EXPECT_EQ(sites::clip(std::string(80, 'x')), std::string(80, 'x'));
    // The cut value is again 80 long: 79 characters and the ellipsis.
    EXPECT_EQ(sites::clip(std::string(81, 'x')), std::string(79, 'x') + "…");
    EXPECT_EQ(sites::clip(std::string(81, 'x') + "é"), std::string(79, 'x') + "…");
    // Length is counted in characters: 79 letters and é are 80 characters but 81 bytes, and they
    // stay uncut.
    EXPECT_EQ(sites::clip(std::string(79, 'x') + "é"), std::string(79, 'x') + "é");
}

TEST(MachineName, FollowsTheLabelRules) {
    // Nothing is normalised here, so capitals and a final dot are refused although a typed line
    // may have them. The last part may start with a digit, as in `x1.0a`, but may not be digits
    // alone, as in `a.123`.
    for (const auto* good : {"api.example.com", "a.b", "x1.0a", "a-b.c"}) EXPECT_TRUE(sites::is_machine_name(good)) << good;
    for (const auto* bad : {"localhost", "API.example.com", "a.b.", "a..b", "a.123", "-a.b", "a.b-", ""})
        EXPECT_FALSE(sites::is_machine_name(bad)) << bad;
}

TEST(SitesRecord, AcceptsOnlyCanonicalLinesInOrder) {
    struct Case {
        std::string text;
        std::string error; // empty: accepted
    };
    std::string sixty_four;
    // Starting at 100 keeps the numbers at three digits, so s100 to s163 are also in text order.
    for (int i = 0; i < 64; ++i) sixty_four += "s" + std::to_string(100 + i) + ".example.com:443 tcp\n";
    // The final line feed is required here, whereas the secrets and owner records refuse one. The
    // same name and port may appear twice when the kinds differ, tcp before udp. The extra `t`
    // line sorts after the `s` lines, so only the count is at fault. The byte limit 16896 is 64 *
    // 264, and 264 is a 253-character name, `:65535`, ` tcp` and the line feed.
    const Case cases[] = {
        {"api.example.com:443 tcp\n", ""},
        {"api.example.com:443 tcp", "its sites record does not end with a line feed"},
        {"", "its sites record is empty"},
        {"\n", "its sites record has an empty line"},
        {"API.example.com:443 tcp\n", "its sites record names something that is not a site written as "
                                      "api.example.com:443 tcp"},
        {"api.example.com:443  tcp\n", "its sites record names something that is not a site"},
        {"b.example.com:443 tcp\na.example.com:443 tcp\n", "its sites record is out of order or lists a site twice"},
        {"a.example.com:443 tcp\na.example.com:443 tcp\n", "its sites record is out of order or lists a site twice"},
        {"a.example.com:443 tcp\na.example.com:443 udp\n", ""},
        {sixty_four, ""},
        {sixty_four + "t.example.com:443 tcp\n", "its sites record names more than 64 sites"},
        {std::string(16897, 'a'), "its sites record is longer than 16896 bytes"},
    };
    for (const auto& c : cases) {
        // Shortened so that the row of 16897 letters does not flood the output.
        SCOPED_TRACE(c.text.substr(0, 60));
        const auto read = sites::read_sites_record(c.text);
        if (c.error.empty())
            EXPECT_TRUE(read) << read.error();
        else {
            ASSERT_FALSE(read);
            // A prefix is enough, which lets the row with two spaces give just the start of its
            // sentence.
            EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
        }
    }
}

TEST(RunSites, ReadsTheEnvironmentFormAndSettlesIt) {
    const auto two = sites::parse_run_sites("tcp=api.example.com:443  udp=dns.example.net:53");
    // The kind comes first in this form, and two spaces between entries do no harm.
    ASSERT_TRUE(two) << two.error();
    ASSERT_EQ(two->sites.size(), 2U);
    EXPECT_EQ(two->sites[0].text(), "api.example.com:443 tcp");

    const auto repeats =
        sites::parse_run_sites("tcp=api.example.com:443 udp=api.example.com:443 tcp=api.example.com:443");
    ASSERT_TRUE(repeats);
    // The exact repeat is merged, but the same name and port over udp remains a separate site,
    // sorted after tcp.
    ASSERT_EQ(repeats->sites.size(), 2U);
    EXPECT_EQ(repeats->sites[0].kind, SiteKind::tcp);
    EXPECT_EQ(repeats->sites[1].kind, SiteKind::udp);

    const std::pair<std::string, std::string> refused[] = {
        {"TCP=api.example.com:443", "`TCP` is not `tcp` or `udp`"},
        {"tcp=api.example.com", "`api.example.com` names no port"},
        {"tcp=localhost:80", "`localhost` is not a name as the machine writes one"},
        {"tcp=API.example.com:80", "`API.example.com` is not a name as the machine writes one"},
        {"tcp=api.example.com:0443", "`0443` is not a port from 1 to 65535"},
        {"tcp=api.example.com:65536", "`65536` is not a port from 1 to 65535"},
        {"tcp=api.example.com:+443", "`+443` is not a port from 1 to 65535"},
        {"api.example.com:443", "a site has no `=`"},
    };
    for (const auto& [text, error] : refused) {
        const auto read = sites::parse_run_sites(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), error);
    }
    std::string sixty_five;
    // The same site 65 times would settle to one, so the refusal shows that entries are counted
    // before repeats are removed.
    for (int i = 0; i < 65; ++i) sixty_five += "tcp=a.example.com:443 ";
    const auto many = sites::parse_run_sites(sixty_five);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), "a run may reach at most 64 sites");
}

TEST(RunSites, LeaveTheEnvironmentAndStopARunTheyCannotName) {
    sites::EnvList none{{"HOME", "/home/a"}};
    const auto empty = sites::from_run_env(none, sites::RunKind::program);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(none.size(), 1U);

    // A variable given twice is refused even though each value is valid alone. Both copies are
    // still taken out, and the other variables keep their order.
    sites::EnvList twice{{"A", "1"}, {"VORTEL_NET_SITES", "tcp=a.example.com:443"}, {"B", "2"},
                         {"VORTEL_NET_SITES", "tcp=b.example.com:443"}};
    const auto refused = sites::from_run_env(twice, sites::RunKind::program);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the machine could not say which sites this program may reach, so it was not run");
    EXPECT_EQ(twice, (sites::EnvList{{"A", "1"}, {"B", "2"}}));

    sites::EnvList bad{{"VORTEL_NET_SITES", "tcp=nope"}};
    const auto app = sites::from_run_env(bad, sites::RunKind::app);
    ASSERT_FALSE(app);
    // The kind of run picks the wording: an app is not opened, where a program is not run.
    EXPECT_EQ(app.error(), "the machine could not say which sites this app may reach, so it was not opened");
    // The variable is removed on failure as well, so the caller's list no longer carries it
    // whatever the result.
    EXPECT_TRUE(bad.empty());

    sites::EnvList one{{"VORTEL_NET_SITES", "udp=b.example.com:53 tcp=a.example.com:443"}, {"X", "y"}};
    const auto read = sites::from_run_env(one, sites::RunKind::service);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 2U);
    // The variable named b first, so a in front shows that the list was settled.
    EXPECT_EQ((*read)[0].name, "a.example.com");
    EXPECT_EQ(one, (sites::EnvList{{"X", "y"}}));

    // This list is const, so the stripped one comes back as a new value. The contents are not
    // parsed, and `x` and `y` raise no error.
    const sites::EnvList with{{"VORTEL_NET_SITES", "x"}, {"PATH", "/bin"}, {"VORTEL_NET_SITES", "y"}};
    EXPECT_EQ(sites::strip_from_env(with), (sites::EnvList{{"PATH", "/bin"}}));
}

TEST(SiteList, AllowsOnlyExactlyListedSites) {
    const auto list = sites::settle({Site{"api.example.com", 443, SiteKind::tcp}});
    // The name asked about is normalised before the lookup, while port and kind must match
    // exactly. A listed name does not cover the names below it.
    EXPECT_TRUE(list.allows("API.Example.com.", 443, SiteKind::tcp));
    EXPECT_FALSE(list.allows("api.example.com", 8443, SiteKind::tcp));
    EXPECT_FALSE(list.allows("api.example.com", 443, SiteKind::udp));
    EXPECT_FALSE(list.allows("x.api.example.com", 443, SiteKind::tcp));

    const std::string_view names[] = {"local"};
    EXPECT_TRUE(sites::is_under_any("printer.local", names));
    EXPECT_TRUE(sites::is_under_any("local", names));
    // The match has to begin at a dot or at the start of the name, so sharing the ending `local`
    // is not enough.
    EXPECT_FALSE(sites::is_under_any("mylocal", names));
}

TEST(SiteList, SettleAndParseAllKeepOnlyValidSites) {
    // Five sites shrink to two: one is a repeat, `bad` has a single part and port 0 is out of
    // range. The dropped ones raise no error.
    const auto settled = sites::settle({Site{"b.example.com", 1, SiteKind::udp}, Site{"a.example.com", 2, SiteKind::tcp},
                                        Site{"b.example.com", 1, SiteKind::udp}, Site{"bad", 1, SiteKind::tcp},
                                        Site{"c.example.com", 0, SiteKind::tcp}});
    ASSERT_EQ(settled.sites.size(), 2U);
    EXPECT_EQ(settled.sites[0].name, "a.example.com");

    const std::string lines[] = {"a.example.com:443 TCP", "nonsense", "localhost:1 tcp", "b.example.com:53 udp"};
    const auto all = sites::parse_all(lines);
    // Lines that do not parse are skipped without a report, so the second result comes from the
    // fourth line.
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[1].text(), "b.example.com:53 udp");
}

TEST(DefaultEgressHook, GrantsNothingAndRefusesTheInternet) {
    vortel_kernel::DefaultEgressHook hook;
    EXPECT_TRUE(hook.grants().empty());
    const auto reached = hook.reach(Site{"api.example.com", 443, SiteKind::tcp});
    ASSERT_FALSE(reached);
    // The error is a single string that starts with a code and a colon, unlike the separate code
    // and message of a refused site line.
    EXPECT_EQ(reached.error(), "egress_refused: this computer lends no internet access");
    EXPECT_EQ(hook.open_connections(), 0U);
}

} // namespace
