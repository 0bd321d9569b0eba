/*
 * Checks how a face critique turns into the wizard's line and its save button text, by running a
 * table of critiques through critique_line and save_label.
 */
#include "views/daemon/persona_wizard.hpp"

#include <gtest/gtest.h>

namespace tallowin::views::persona_wizard {
namespace {

using daemon::persona::FaceCritique;

TEST(PersonaWizardCritique, LineAndSaveLabelFollowTheVerdict) {
    struct Case {
        FaceCritique critique;
        std::optional<std::string> line;
        bool warns;
        std::string save;
    };
    // The rows pin the edge cases: a blank reading gives no line yet still "Save anyway", as its
    // verdict is false, and a score of 9 without a verdict stays out of the text.
    const std::vector<Case> cases = {
        {{"  an owl \n", 3, false},
         "Looks like: an owl — not what you asked for. Redraw, or change the sprite subject.", true, "Save anyway"},
        {{" ", 3, false}, std::nullopt, false, "Save anyway"},
        {{" a quill ", 7, true}, "Looks like: a quill (7/10)", false, "Save"},
        {{"a quill", std::nullopt, true}, "Looks like: a quill", false, "Save"},
        {{"a quill", 9, std::nullopt}, "Looks like: a quill", false, "Save"},
    };
    for (const auto& c : cases) {
        const auto line = critique_line(c.critique);
        ASSERT_EQ(line.has_value(), c.line.has_value()) << c.critique.reads_as;
        if (line) {
            EXPECT_EQ(line->text, *c.line);
            EXPECT_EQ(line->warns, c.warns);
        }
        EXPECT_EQ(save_label(c.critique), c.save);
    }
    EXPECT_STREQ(save_label(std::nullopt), "Save");
}

} // namespace
} // namespace tallowin::views::persona_wizard
