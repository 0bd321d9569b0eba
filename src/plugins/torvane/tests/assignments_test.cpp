// An agent's assignments and the questions they wait on the user for.

#include "plugins/torvane/assignment_records.hpp"
#include "plugins/torvane/tests/torvane_fixture.hpp"
#include "plugins/torvane/verbs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

namespace pt = tallowin::plugins::torvane;
using testing_support::RecordedRequest;
using torvane_test::agent_id;
using torvane_test::Response;
using torvane_test::Service;

std::string refusal_of(const auto& read) { return read ? std::string("(read)") : read.error().message; }

TEST(TorvaneAssignments, FlagsReadUnderEitherNameButNotBoth) {
    auto summaries = pt::read_assignment_summaries(R"([{"waitingForUser":true},{"isWaitingForUser":true},{}])");
    ASSERT_TRUE(summaries) << summaries.error().message;
    EXPECT_TRUE((*summaries)[0].is_waiting_for_user);
    EXPECT_TRUE((*summaries)[1].is_waiting_for_user);
    EXPECT_EQ((*summaries)[2], pt::TAssignmentSummary{});
    EXPECT_EQ(refusal_of(pt::read_assignment_summaries(R"([{"isWaitingForUser":true,"waitingForUser":false}])")),
              "duplicate field `isWaitingForUser`");
    EXPECT_NE(refusal_of(pt::read_assignment_summaries(R"([{},{"taskCount":3.5}])")), "(read)");
    EXPECT_NE(refusal_of(pt::read_assignment_summaries(R"([{"createdAt":null}])")), "(read)");
    EXPECT_NE(refusal_of(pt::read_assignment_summaries(R"([{"id":""}])")), "(read)");

    auto questions = pt::read_questions(R"([{"required":true,"answer":null,"questionType":"MULTI_SELECT"},)"
                                        R"({"questionType":" multi_select"}])");
    ASSERT_TRUE(questions) << questions.error().message;
    EXPECT_TRUE((*questions)[0].is_required);
    EXPECT_TRUE((*questions)[0].is_multi_select());
    EXPECT_FALSE((*questions)[1].is_multi_select());
    EXPECT_EQ(refusal_of(pt::read_questions(R"([{"isRequired":true,"required":true}])")), "duplicate field `isRequired`");
    EXPECT_NE(refusal_of(pt::read_questions(R"([{"question":null}])")), "(read)");
    EXPECT_NE(refusal_of(pt::read_questions("  ")), "(read)");
}

TEST(TorvaneAssignments, OptionsShowOnOneLineUpToTheirLimit) {
    pt::TQuestion q;
    EXPECT_EQ(pt::render_question_options(q, 30), std::nullopt);
    for (int i = 0; i < 31; ++i) q.options.push_back({fmt::format("o{}", i), i == 0 ? "the first" : "  "});
    const auto line = pt::render_question_options(q, 30);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("options (pick one): 0 = o0 (the first); 1 = o1; 2 = o2;")) << *line;
    EXPECT_TRUE(line->ends_with("; 29 = o29; +1 more — torvane.assignment lists them all")) << *line;
    q.options.pop_back();
    q.multi_select = true;
    EXPECT_TRUE(pt::render_question_options(q, 30)->ends_with("; 29 = o29")) << *pt::render_question_options(q, 30);
    EXPECT_TRUE(pt::render_question_options(q, 30)->starts_with("options (pick any): "));
}

TEST(TorvaneAssignments, WaitingOnesFirstThenTheLaterCreatedWithinTheBudget) {
    std::vector<pt::TAssignmentSummary> three(3);
    three[0].id = *torvane_sdk::Uuid::parse(agent_id(1));
    three[0].created_at = "2026-11-30T10:00:00Z";
    three[1].id = *torvane_sdk::Uuid::parse(agent_id(2));
    three[1].created_at = "2026-11-01T10:00:00Z";
    three[1].is_waiting_for_user = true;
    three[1].completion_percentage = 42.6;
    three[1].status = "IN_PROGRESS";
    three[1].name = "Ship";
    three[2].id = *torvane_sdk::Uuid::parse(agent_id(3));
    three[2].created_at = "2026-11-30T12:00:00Z";
    const pt::Explained<std::vector<pt::TQuestion>> none = std::vector<pt::TQuestion>{};
    EXPECT_EQ(pt::render_assignments("L", three, none, false, &torvane_test::fixed_now),
              "3 assignments for L (1 waiting on you) (id · status · approval · done · tasks · open questions):\n" +
                  agent_id(2) +
                  " · in progress · approval ? · 43% · tasks 0/0 · 0 open questions · created 29d ago · WAITING ON "
                  "YOU\n   Ship: \n" +
                  agent_id(3) + " · ? · approval ? · 0% · tasks 0/0 · 0 open questions · created 12h ago\n   : \n" +
                  agent_id(1) + " · ? · approval ? · 0% · tasks 0/0 · 0 open questions · created 14h ago\n   : ");

    std::vector<pt::TAssignmentSummary> forty(40);
    for (auto& a : forty) a.goal = std::string(100, 'g');
    const std::string listed = pt::render_assignments("L", forty, none, false, &torvane_test::fixed_now);
    const std::size_t note = listed.rfind("\n(+");
    ASSERT_NE(note, std::string::npos);
    EXPECT_LE(note, 2'280u);
    const auto entries = std::count(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(note), '\n') / 2;
    EXPECT_EQ(listed.substr(note), fmt::format("\n(+{} more — torvane.assignment reads one in full)", 40 - entries));
}

TEST(TorvaneAssignments, TheVerbReadsTheListAndThePendingQuestionsSideBySide) {
    Service s;
    const std::string id = agent_id(9);
    std::string list = "[]";
    Response questions = Response::json(
        200, fmt::format(R"([{{"id":"{}","assignmentId":"{}","question":"Which region?","header":"Deploy",)"
                         R"("questionType":"single_choice","isRequired":true,"options":[{{"label":"eu"}}],)"
                         R"("defaultAnswer":" "}}])",
                         agent_id(20), agent_id(21)));
    s.server.set_handler([&](const RecordedRequest& r) {
        if (r.target.ends_with("/questions/pending")) return questions;
        return Response::json(200, list);
    });
    const std::string args = "{\"agent\":\"" + id + "\",\"waiting\":true}";
    EXPECT_EQ(s.text("torvane.assignments", args),
              "No assignments of agent " + id + " are waiting on you.\n\nQuestions agent " + id +
                  " is waiting on you to answer (torvane.answer {assignment, question, answer | options}):\n" +
                  agent_id(20) + " · assignment " + agent_id(21) +
                  " · single choice, required — Deploy: Which region?\n   options (pick one): 0 = eu");
    std::vector<std::string> targets = s.targets();
    std::ranges::sort(targets);
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/assignments/agent/" + id + "/awaiting-input",
                                                 "/api/assignments/agent/" + id + "/questions/pending"}));

    questions = Response::json(200, "[]");
    questions.head_delay = std::chrono::seconds(5);
    s.timeout = std::chrono::milliseconds(500);
    EXPECT_EQ(s.text("torvane.assignments", "{\"agent\":\"" + id + "\"}"),
              "agent " + id + " has no assignments.\n\n(could not read the questions waiting on you: network: timed "
                              "out — torvane did not answer the pending questions within 500ms)");
    list = "";
    questions.head_delay = {};
    EXPECT_TRUE(s.text("torvane.assignments", "{\"agent\":\"" + id + "\"}")
                    .starts_with("ERROR: torvane's answer for the assignments of agent " + id + " is not in a shape"));
}

} // namespace
