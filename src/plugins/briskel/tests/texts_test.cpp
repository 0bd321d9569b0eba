#include "plugins/briskel/texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pb = tallowin::plugins::briskel;

namespace {

using Key = std::optional<std::string>;

pb::Page page_of(std::size_t n, std::int64_t total) {
    pb::Page page;
    for (std::size_t i = 0; i < n; ++i) {
        pb::Artifact a;
        a.key = "AB-" + std::to_string(i + 1);
        a.title = "t";
        a.status = "OPEN";
        a.priority = "LOW";
        page.content.push_back(a);
    }
    page.total_elements = total;
    return page;
}

} // namespace

TEST(BriskelKeys, ProjectAndIssueKeysAsPeopleWriteThem) {
    struct Case {
        std::string text;
        Key project, issue;
    };
    for (const Case& c : std::vector<Case>{
             {"  proj1 ", "PROJ1", std::nullopt},
             {"1AB", std::nullopt, std::nullopt},
             {"AB_C", std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt},
             {std::string(32, 'A'), std::string(32, 'A'), std::nullopt},
             {std::string(33, 'A'), std::nullopt, std::nullopt},
             {"proj-12", std::nullopt, "PROJ-12"},
             {"#PROJ-12", std::nullopt, "PROJ-12"},
             {"https://m.example/projects/PROJ/artifacts/PROJ-12/?tab=activity#c3", std::nullopt, "PROJ-12"},
             {"PROJ-0012", std::nullopt, "PROJ-0012"},
             {"PROJ -12", std::nullopt, "PROJ-12"},
             {"PROJ- 12", std::nullopt, std::nullopt},
             {"PROJ-1234567890", std::nullopt, std::nullopt},
             {"PROJ-", std::nullopt, std::nullopt},
             {"PROJ12", "PROJ12", std::nullopt},
             {"A-B-12", std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(pb::project_key(c.text), c.project) << c.text;
        EXPECT_EQ(pb::issue_key(c.text), c.issue) << c.text;
    }
    auto args = base::json::Value::object();
    args.set("key", std::string(70, 'k'));
    EXPECT_EQ(pb::key_arg(args).error().message,
              "`key` must be an issue key like PROJ-123, got `" + std::string(60, 'k') + "…`");
}

TEST(BriskelTexts, IssueLinesAndFilters) {
    EXPECT_EQ(pb::issue_line("AB-1", "OPEN", "LOW", "", "Fix", {}), "- AB-1 [OPEN · LOW] Fix");
    EXPECT_EQ(pb::issue_line(" ", "OPEN", "", "Bug", "", {"a", "b"}), "- ? [OPEN · ?] Bug: (untitled) — a · b");
    EXPECT_EQ(pb::filter_sentence(std::string("ACTIVE"), std::nullopt, std::nullopt),
              " (status active (open, in progress, awaiting proof))");
    EXPECT_EQ(pb::filter_sentence(std::string("OPEN"), std::string("you"), std::string("x  y")),
              " (status OPEN · assignee you · text \"x y\")");
    EXPECT_EQ(pb::filter_sentence(std::nullopt, std::nullopt, std::nullopt), "");
    EXPECT_EQ(pb::user_handle("@@ann"), "@ann");
    EXPECT_EQ(pb::number_text(3.0), "3");
    EXPECT_EQ(pb::number_text(2.5), "2.5");
}

TEST(BriskelTexts, PageTextsCountWhatIsShownAndWhatIsLeft) {
    EXPECT_EQ(pb::issue_page_text("AB", " (status DONE)", page_of(0, 9), 20), "AB — no issues match (status DONE).");
    const std::string three = pb::issue_page_text("AB", "", page_of(3, 0), 20);
    EXPECT_TRUE(three.starts_with("AB — 3 issues match; most recently touched first:\n- AB-1 [OPEN · LOW] t — "
                                  "unassigned\n"))
        << three;
    EXPECT_TRUE(pb::issue_page_text("AB", "", page_of(1, 1), 20).starts_with("AB — 1 issue matches;"));
    const std::string cut = pb::issue_page_text("AB", "", page_of(5, 12), 5);
    EXPECT_TRUE(cut.ends_with("- AB-5 [OPEN · LOW] t — unassigned\n(+7 more — narrow with status or query, or raise "
                              "limit (at most 50))\n"))
        << cut;
    EXPECT_EQ(pb::tool_issue_list_text("AB", "bob", "", {}, 20),
              "AB — no issues assigned to @bob among the project's newest 50. briskel filters by username only within "
              "that window, so older ones may exist; leave out `assignee` to search the whole project.");
}

TEST(BriskelTexts, MyWorkOfAnEmptyAndAFinishedDashboard) {
    EXPECT_EQ(pb::my_work_text({}), "Assigned to you: nothing.\n"
                                    "In flight: nothing (no active surges or sprints, no busy boards).\n"
                                    "Projects: none you can see.\n");
    pb::Dashboard d;
    for (int i = 0; i < 15; ++i) {
        pb::ArtifactSummary a;
        a.key = "AB-" + std::to_string(i);
        a.status = i == 0 ? " done " : i < 10 ? "DONE" : "DECLINED";
        d.my_artifacts.push_back(a);
    }
    const std::string text = pb::my_work_text(d);
    EXPECT_TRUE(text.starts_with("Assigned to you, open: nothing.\n"
                                 "Also assigned to you, finished: 10 DONE · 5 DECLINED.\n"
                                 "(the dashboard carries only the 15 assigned issues you touched most recently"))
        << text;
    pb::Sprint s;
    s.key = "S1";
    s.committed_points = 8;
    d.active_sprints.push_back(s);
    d.board_activity.push_back({"AB", 0});
    const std::string flying = pb::my_work_text(d);
    EXPECT_NE(flying.find("- sprint S1 \"(untitled)\" — ? in ? · 0 issues\n- board AB — 0 cards in flight\n"),
              std::string::npos)
        << flying;
}

TEST(BriskelTexts, TheAnswerCapCutsAtALateLineBreak) {
    std::string wide;
    for (int i = 0; i < 4'000; ++i) wide += "é";
    EXPECT_EQ(pb::cap_answer(wide), wide);
    EXPECT_EQ(pb::cap_answer(wide + "é"), wide + "\n(the rest was cut to keep this under 4000 characters — ask for less)");
    const std::string note = "\n(the rest was cut to keep this under 4000 characters — ask for less)";
    EXPECT_EQ(pb::cap_answer(std::string(4'001, 'x')), std::string(4'000, 'x') + note);
    // A break in the second half is where the cut falls; one in the first half is not.
    EXPECT_EQ(pb::cap_answer(std::string(3'000, 'x') + "\n" + std::string(2'000, 'y')), std::string(3'000, 'x') + note);
    EXPECT_EQ(pb::cap_answer(std::string(1'000, 'x') + "\n" + std::string(4'000, 'y')),
              std::string(1'000, 'x') + "\n" + std::string(2'999, 'y') + note);
}
