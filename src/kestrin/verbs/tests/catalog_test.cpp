/*
 * Checks how a call's name becomes the sentence that describes it, which grants are kept, and how
 * foreign text is made into one short line. The lookup is tested both with hand-written names and
 * with every entry of kHostVerbs.
 */
#include "kestrin/verbs/catalog.hpp"

#include <gtest/gtest.h>

namespace tallowin::verbs {
namespace {

// The name is split at its first colon, so "a:b:c" is surface "a" with verb "b:c". Case counts in
// both parts: "Tallowin" is taken for another surface, and "Tiles.List" for a verb that doesn't
// exist.
TEST(HostVerbCatalog, LookupTellsWhatACallAllowsOrWhyNot) {
    const struct {
        std::string_view call;
        std::string_view text;
        bool known;
    } cases[] = {
        {"tiles.list", "an unnamed request tallowin can't answer", false},
        {"tallowin:Tiles.List", "asks tallowin for something it doesn't have", false},
        {"tallowin:", "asks tallowin for something it doesn't have", false},
        {"tallowin:tiles.list:more", "asks tallowin for something it doesn't have", false},
        {"other:x", "asks other to x — not available in tallowin yet", false},
        {"Tallowin:tiles.list", "asks Tallowin to tiles.list — not available in tallowin yet", false},
        {"a:b:c", "asks a to b:c — not available in tallowin yet", false},
        {"tallowin:tile.focus", "moves the keyboard to another tile, each time after you say yes", true},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog(c.call), (VerbLookup{std::string(c.text), c.known})) << c.call;
    // Runs over the whole table, so a verb added there must be found by its full name and have a
    // sentence without a full stop.
    for (const HostVerb& v : kHostVerbs) {
        const VerbLookup found = catalog(std::string(kSurface) + ":" + std::string(v.name));
        EXPECT_TRUE(found.known) << v.name;
        EXPECT_EQ(found.text, v.sentence);
        EXPECT_FALSE(v.sentence.ends_with('.')) << v.name;
    }
}

TEST(HostVerbCatalog, WalkGrantsKeepsOnlyWhatTallowinAnswers) {
    // Drops an unknown verb of the right surface and a known verb of another surface. The set
    // returns the rest in alphabetical order.
    const std::set<std::string> asked{"tallowin:theme.read", "tallowin:shell.open", "tallowin:nope", "other:theme.read"};
    const std::set<std::string> granted = kestrin_verbs::walk_grants(asked);
    EXPECT_EQ(std::vector<std::string>(granted.begin(), granted.end()),
              (std::vector<std::string>{"tallowin:shell.open", "tallowin:theme.read"}));
    EXPECT_TRUE(kestrin_verbs::walk_grants({"x", "other:y"}).empty());
}

TEST(HostVerbCatalog, CleanTextMakesOneSafeLine) {
    // The limit counts characters after cleaning, with the ellipsis included: five é fit a limit
    // of 5 although they take ten bytes. At limit 7 the cut leaves "abcde " and the space before
    // the ellipsis goes too. A run of blanks counts as one space, and a broken byte becomes
    // U+FFFD.
    const struct {
        std::string_view text;
        std::size_t limit;
        std::string_view cleaned;
    } cases[] = {
        {"one\ttwo\r\nthree\nfour", 80, "one two three four"},
        {"safe\u202Egnp.exe", 80, "safegnp.exe"},
        {"\u2066a\u2069\u200E\u200F\u061Cb", 80, "ab"},
        {"\x01\x02\x1f\x7f\u0085\u009f", 80, ""},
        {"  spaced\u00A0\u3000out  ", 80, "spaced out"},
        {"abcde fghij", 5, "abcd…"},
        {"abcde fghij", 7, "abcde…"},
        {"abcde fghij", 11, "abcde fghij"},
        {"abcde  \t fghij", 11, "abcde fghij"},
        {"ééééé", 5, "ééééé"},
        {"éééééé", 5, "éééé…"},
        {"bad \xff byte", 80, "bad \uFFFD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_text(c.text, c.limit), c.cleaned) << c.text << " / " << c.limit;
}

} // namespace
} // namespace tallowin::verbs
