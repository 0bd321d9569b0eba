// The machine site list: entries and the sentences for the ones left out.

#include "machines/net/machine_net.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tallowin::machines {
namespace {

// The fields are name, port and a flag for UDP. 443 is the port an entry gets when it gives none,
// so tcp("example.com") is what a bare name must read as.
SiteEntry tcp(std::string name, std::uint16_t port = 443) { return {std::move(name), port, false}; }

TEST(SiteEntries, SplitsOnCommasSemicolonsAndWhiteSpace) {
    // The no-break space and the ideographic space take several bytes in UTF-8, so a split that
    // tests single bytes for white space would join the last three names.
    const auto list = MachineNet::site_entries("a.example.com, b.example.com;c.example.com\nd.example.com\u00a0"
                                               "e.example.com\u3000f.example.com");
    EXPECT_EQ(list.entries, (std::vector<SiteEntry>{tcp("a.example.com"), tcp("b.example.com"), tcp("c.example.com"),
                                                    tcp("d.example.com"), tcp("e.example.com"), tcp("f.example.com")}));
    EXPECT_TRUE(list.problems.empty());
    // Empty pieces between separators are dropped without a sentence, so neither an empty list nor
    // one of bare separators is a mistake.
    EXPECT_TRUE(MachineNet::site_entries("").entries.empty());
    EXPECT_TRUE(MachineNet::site_entries(" ,; \n").problems.empty());
}

TEST(SiteEntries, AcceptedForms) {
    struct Case {
        const char* entry;
        SiteEntry site;
    };
    for (const Case& c : {Case{"https://Example.COM./path?q=1", tcp("example.com")},
                          Case{"udp://time.example.org:123", tcp("time.example.org", 123)},
                          Case{"time.example.org:123/udp", {"time.example.org", 123, true}},
                          Case{"example.com:443/TCP", tcp("example.com")}, Case{"example.com:+0443", tcp("example.com")},
                          Case{"host.x1.example", tcp("host.x1.example")}, Case{"a-b.example.com", tcp("a-b.example.com")}}) {
        const auto list = MachineNet::site_entries(c.entry);
        ASSERT_EQ(list.entries.size(), 1u) << c.entry << (list.problems.empty() ? "" : ": " + list.problems[0]);
        EXPECT_EQ(list.entries[0], c.site) << c.entry;
        EXPECT_TRUE(list.problems.empty()) << c.entry;
    }
}

TEST(SiteEntries, Problems) {
    struct Case {
        const char* entry;
        std::string problem;
    };
    // A DNS label holds at most 63 characters, so this one is too long by one.
    const std::string label64(64, 'a');
    // Sentences quote the entry as typed, capitals and closing dot included. A port sentence also
    // quotes the text after the colon, so "example.com:" leaves two spaces where nothing stood. A
    // last label that reads as a number, decimal or hex, makes the entry an address.
    const Case cases[] = {
        {"time.example.org/UDP", "time.example.org/UDP: say which port, like time.example.org:123/udp"},
        {"example.com/web", "example.com/web: only /udp or /tcp can follow the port, like time.example.org:123/udp"},
        {"example.com:0", "example.com:0: 0 is not a port"},
        {"example.com:65536", "example.com:65536: 65536 is not a port"},
        {"example.com:", "example.com::  is not a port"},
        {"example.com:+", "example.com:+: + is not a port"},
        {"/udp", "an entry needs a site's name, like example.com"},
        {"10.0.0.1", "10.0.0.1 is an address; list a site by its name"},
        {"[2001:db8::1]:443", "[2001:db8::1]:443 is an address; list a site by its name"},
        {"2001:db8::1", "2001:db8::1 is an address; list a site by its name"},
        {"host.123", "host.123 is an address; list a site by its name"},
        {"host.0x1F", "host.0x1F is an address; list a site by its name"},
        {"printer.local", "printer.local is a name on this computer's own network; local machines reach only the "
                          "internet"},
        {"nas.home.arpa", "nas.home.arpa is a name on this computer's own network; local machines reach only the "
                          "internet"},
        {"LOCALHOST.", "LOCALHOST. is a name on this computer's own network; local machines reach only the internet"},
        {"intranet", "intranet is not a site's name"},
        {"-bad.example.com", "-bad.example.com is not a site's name"},
        {"under_score.example.com", "under_score.example.com is not a site's name"},
    };
    for (const Case& c : cases) {
        // The padding shows that the quoted entry is trimmed, since no expected sentence contains
        // it.
        const auto list = MachineNet::site_entries(std::string("  ") + c.entry + " ");
        EXPECT_TRUE(list.entries.empty()) << c.entry;
        EXPECT_EQ(list.problems, std::vector<std::string>{c.problem}) << c.entry;
    }
    const auto long_label = MachineNet::site_entries(label64 + ".example.com");
    EXPECT_EQ(long_label.problems, std::vector<std::string>{label64 + ".example.com is not a site's name"});
    // A problem drops only its own entry.
    const auto mixed = MachineNet::site_entries("intranet good.example.com");
    EXPECT_EQ(mixed.entries, std::vector<SiteEntry>{tcp("good.example.com")});
    EXPECT_EQ(mixed.problems.size(), 1u);
}

TEST(SiteEntries, DuplicatesAndTheLimit) {
    // Duplicates are found after case and default port are settled, so the second entry equals the
    // first. The third differs by protocol and stays.
    const auto twice = MachineNet::site_entries("example.com EXAMPLE.com:443 example.com:443/udp");
    EXPECT_EQ(twice.entries, (std::vector<SiteEntry>{tcp("example.com"), {"example.com", 443, true}}));
    EXPECT_TRUE(twice.problems.empty());

    std::string many;
    for (int i = 1; i <= 66; ++i) many += fmt::format("s{}.example.com ", i);
    // The text holds 67 names: s1 to s66 and s1 again. The first 64 fill the list, s65 and s66 get
    // a sentence, and the repeated s1 gets none although the list is full by then.
    const auto list = MachineNet::site_entries(many + "s1.example.com");
    EXPECT_EQ(list.entries.size(), 64u);
    EXPECT_EQ(list.problems, (std::vector<std::string>{"s65.example.com: only the first 64 sites are used",
                                                       "s66.example.com: only the first 64 sites are used"}));
}

} // namespace
} // namespace tallowin::machines
