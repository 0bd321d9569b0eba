#include "views/commands.hpp"
#include "ui/fuzzy.hpp"
#include "ui/search_rank.hpp"
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tallowin::search {
namespace {

std::vector<Texts> command_texts() {
    std::vector<Texts> out;
    for (const auto& c : app::COMMANDS) out.push_back({c.name, c.help});
    return out;
}

std::vector<std::string_view> labels(const std::vector<Match>& m) {
    std::vector<std::string_view> out;
    for (const auto& x : m) out.push_back(app::COMMANDS[x.index].name);
    return out;
}

TEST(SearchRank, EmptyQueryKeepsTableOrder) {
    const auto texts = command_texts();
    for (const char* q : {"", "   ", "\t"}) {
        const auto m = rank_commands(q, texts);
        ASSERT_EQ(m.size(), 37u);
        for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i], (Match{i, 0}));
    }
}

TEST(SearchRank, PaletteScores) {
    const auto texts = command_texts();
    // "tab": the labels holding it come first (+50). The walk is greedy, so
    // "Switch tab…" spends its 't' in "switch" and scores less than "New tab".
    const auto tab = rank_commands("tab", texts);
    const auto all = labels(tab);
    const std::vector<std::string_view> top(all.begin(), all.begin() + 6);
    EXPECT_EQ(top, (std::vector<std::string_view>{"New tab", "Close tab", "Reopen closed tab", "Rename tab…",
                                                   "Switch tab…", "New Torvane agent tab…"}));
    const std::vector<std::int32_t> scores{tab[0].score, tab[1].score, tab[2].score,
                                           tab[3].score, tab[4].score, tab[5].score};
    EXPECT_EQ(scores, (std::vector<std::int32_t>{74, 74, 74, 74, 5 + 5 + 8 + 50, 5 + 5 + 5 + 50}));
    EXPECT_LT(tab[6].score, 50);

    // A label that starts with the query gets 30 more than one that holds it.
    const auto close = rank_commands("CLOSE ", texts);
    ASSERT_GE(close.size(), 2u);
    EXPECT_EQ(labels(close)[0], "Close tab");
    EXPECT_EQ(close[0].score, 55 + 80);
    EXPECT_EQ(labels(close)[1], "Reopen closed tab");
    EXPECT_EQ(close[1].score, 55 + 50);

    // Found only in a description: half its score, no bonus.
    const auto spark = rank_commands("sparklines", texts);
    ASSERT_FALSE(spark.empty());
    EXPECT_EQ(labels(spark)[0], "Show / hide the meters");
    const std::string help = platform::text::ascii_lower(app::COMMANDS[spark[0].index].help);
    EXPECT_EQ(spark[0].score, text::fuzzy_score(help, "sparklines") / 2);
    EXPECT_LT(text::fuzzy_score("show / hide the meters", "sparklines"), 0);

    EXPECT_TRUE(rank_commands("zzzq", texts).empty());
}

TEST(SearchRank, APluralFindsWhatItsSingularNames) {
    const auto texts = command_texts();
    struct Case {
        const char* query;
        std::string_view first;
    };
    for (const Case& c : {Case{"agents", "Show / hide the agent panel"}, Case{"Agents", "Show / hide the agent panel"},
                          Case{"tabs", "New tab"}, Case{"meters", "Show / hide the meters"}}) {
        const auto found = labels(rank_commands(c.query, texts));
        ASSERT_FALSE(found.empty()) << c.query;
        EXPECT_EQ(found[0], c.first) << c.query;
    }
    // The better of the plural's and the singular's scores.
    const std::vector<Texts> t{{"meters", ""}, {"meter", ""}, {"mess", ""}, {"x", "meter, set"}};
    EXPECT_EQ(rank_commands("meters", t), (std::vector<Match>{{0, 155}, {1, 135}, {3, 30}}));
    EXPECT_EQ(rank_commands("switches", std::vector<Texts>{{"switch", ""}}).size(), 1u);
    EXPECT_TRUE(rank_commands("ss", std::vector<Texts>{{"s", ""}}).empty()) << "too short to be a plural";
    EXPECT_TRUE(rank_agents("agents", std::vector<Texts>{{"agent", ""}}).empty()) << "the palette's rule alone";
}

TEST(SearchRank, PaletteDescriptionHalfRanksBelowEqualLabel) {
    const std::vector<Texts> t{{"xyz", "abc"}, {"a-b-c", ""}};
    // "abc" in the first description: 24 / 2 = 12; scattered in the second label: 15.
    EXPECT_EQ(rank_commands("abc", t), (std::vector<Match>{{1, 15}, {0, 12}}));
}

TEST(SearchRank, CaseAndNonAsciiLetters) {
    const std::vector<Texts> t{{"ÉCOLE Shell", ""}, {"école shell", ""}};
    // A–Z fold; É does not.
    const auto m = rank_agents("é", t);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].index, 1u);
    EXPECT_EQ(rank_agents("SHELL", t).size(), 2u);
}

TEST(SearchRank, Agents) {
    const std::vector<Texts> t{{"builder", "builder#v2"}, {"docs", "docs#builder"}, {"other", "other#x"}};
    const auto m = rank_agents("build", t);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (Match{0, 5 + 8 + 11 + 14 + 17 + 80}));
    EXPECT_EQ(m[1], (Match{1, 55}));  // only in name#tag: no bonus
}

TEST(SearchRank, SwitcherOrder) {
    // A (active), B and C open; D closed.
    const std::vector<SwitcherTexts> t{{"1: A", "/a", false, true},
                                       {"2: B", "/b", false, false},
                                       {"3: C", "/c", false, false},
                                       {"D", "/d", true, false}};
    std::vector<std::size_t> order;
    for (const auto& m : rank_switcher("", t)) order.push_back(m.index);
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 0, 3}));

    // Typing the position puts that tab first.
    EXPECT_EQ(rank_switcher("3", t).front().index, 2u);
}

TEST(SearchRank, SwitcherScores) {
    const std::vector<SwitcherTexts> t{{"build", "/home/sh", false, false},
                                       {"shell", "/tmp", false, false},
                                       {"sh", "/x", true, false},
                                       {"zsh", "/w", false, true},
                                       {"bash", "/v", false, false}};
    const auto m = rank_switcher("sh", t);
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0], (Match{1, 13 + 80}));  // title holds and starts with the query
    // "zsh" (active) and "bash" tie at 13 + 50: the active one goes after.
    EXPECT_EQ(m[1], (Match{4, 63}));
    EXPECT_EQ(m[2], (Match{3, 63}));
    EXPECT_EQ(m[3], (Match{0, 13 + 20}));  // the folder alone holds it
    // The closed tab matches best of all and still comes after every open one.
    EXPECT_EQ(m[4], (Match{2, 13 + 80}));
}

TEST(SearchRank, SelectionWraps) {
    EXPECT_EQ(step_selection(0, 5, -1), 4u);
    EXPECT_EQ(step_selection(4, 5, 1), 0u);
    EXPECT_EQ(step_selection(2, 5, 1), 3u);
    EXPECT_EQ(step_selection(9, 5, 1), 0u);  // clamped first
    EXPECT_EQ(step_selection(3, 0, 1), 3u);
}

} // namespace
} // namespace tallowin::search
