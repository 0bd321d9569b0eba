/*
 * Checks the text, scoring and colour helpers of the picker and the tile through direct calls,
 * without opening an ImGui frame. The filter test goes from single scores to the order of whole
 * lists, which depends on those scores. The remaining tests pin the length limits, the special
 * cases for empty values and the colour of each status.
 */
#include "views/agent_picker/agent_picker.hpp"
#include "views/agent_tile/agent_tile.hpp"

#include "torvane/agent_tab.hpp"

#include "testing/text.hpp"

#include <gtest/gtest.h>

namespace tallowin::views::agent_picker {
namespace {

using torvane::AgentSummary;

TEST(AgentPickerFilter, NamesAndTagsAreScoredAndOrdered) {
    const std::vector<AgentSummary> agents{
        {.name = "Crab", .tag = "x"},     // ends with "ab"
        {.name = "abbot", .tag = "y"},    // starts with it
        {.name = "scout", .tag = "lab"},  // only its tag has it
        {.name = "zed", .tag = "q"},      // no match
    };
    // The fuzzy score of "ab" is 13 for all three matches, so the bonuses alone set them apart:
    // 63, 93 and 13.
    EXPECT_EQ(match_score(agents[0], "ab"), 13 + 50);
    EXPECT_EQ(match_score(agents[1], "ab"), 13 + 50 + 30);
    EXPECT_EQ(match_score(agents[2], "ab"), 13);
    // Only the sign matters, as filtered() drops whatever is below 0.
    EXPECT_LT(match_score(agents[3], "ab"), 0);
    EXPECT_EQ(match_score(agents[3], ""), 0);

    const struct {
        const char* query;
        std::vector<std::size_t> order;
    } cases[] = {
        {"ab", {1, 0, 2}},
        {"  AB ", {1, 0, 2}},
        {"", {0, 1, 2, 3}},  // every agent, in the service's order
        {"qqq", {}},
    };
    // The padded upper-case query must give the same order as "ab", which shows that filtered()
    // normalizes the text before scoring.
    for (const auto& c : cases) {
        std::vector<std::size_t> order;
        for (const auto& [index, score] : filtered(agents, c.query)) order.push_back(index);
        EXPECT_EQ(order, c.order) << c.query;
    }
}

TEST(AgentPickerRows, ALongDescriptionShowsAtMost68Characters) {
    const std::string description = testing_support::repeat("d", 100);
    // The limit counts the ellipsis, so 68 characters are 67 letters and the mark.
    EXPECT_EQ(description_text(description, 2000), testing_support::repeat("d", 67) + "…");
    EXPECT_EQ(description_text("short", 2000), "short");
    // 67 / 6.6 is 10.15, rounded down to 10 characters: nine letters and the ellipsis.
    EXPECT_EQ(description_text(description, 67), testing_support::repeat("d", 9) + "…");
    // Negative space gives a limit of 0, at which the ellipsis still remains.
    EXPECT_EQ(description_text(description, -5), "…");
}

TEST(AgentTileTexts, HeaderSessionToolAndNoteLines) {
    using namespace agent_tile;
    EXPECT_EQ(header_title("Name", ""), "Name");
    EXPECT_EQ(header_title("fixer", "a1"), "fixer#a1");
    const std::string session30 = testing_support::repeat("s", 30);
    // The limit of 20 applies to the session text alone; the "session " prefix comes on top.
    EXPECT_EQ(session_label(session30), "session " + testing_support::repeat("s", 19) + "…");
    EXPECT_EQ(session_label("short"), "session short");
    EXPECT_EQ(tool_line("grep", "{}"), "⚙ grep");
    EXPECT_EQ(tool_line("grep", ""), "⚙ grep");
    EXPECT_EQ(tool_line("grep", R"({"q":"x"})"), R"(⚙ grep {"q":"x"})");
    EXPECT_EQ(tool_line("cat", testing_support::repeat("a", 100)), "⚙ cat " + testing_support::repeat("a", 89) + "…");
    EXPECT_EQ(note_line(testing_support::repeat("n", 300)), "· " + testing_support::repeat("n", 159) + "…");
    EXPECT_EQ(input_hint(true), "waiting for reply…");
    EXPECT_EQ(input_hint(false), ">>> message (Shift+Enter for newline)");
}

TEST(AgentTileTexts, StatusColours) {
    // Each role gets a different colour, so a status mapped to the wrong role fails. "Active"
    // expects amber because the comparison is case-sensitive.
    app::ThemeColors theme{};
    theme.accents.danger = {1, 0, 0, 255};
    theme.accents.neon = {0, 1, 0, 255};
    theme.text.fg_muted = {0, 0, 1, 255};
    theme.accents.amber = {1, 1, 0, 255};
    const struct {
        const char* status;
        app::Rgba colour;
    } cases[] = {
        {"error", theme.accents.danger},     {"active", theme.accents.neon},    {"paused", theme.text.fg_muted},
        {"stopped", theme.text.fg_muted},    {"inactive", theme.text.fg_muted}, {"initializing", theme.accents.amber},
        {"Active", theme.accents.amber},
    };
    for (const auto& c : cases) EXPECT_EQ(agent_tile::status_color(c.status, theme), c.colour) << c.status;
}

} // namespace
} // namespace tallowin::views::agent_picker
