// An agent's assignments and the questions they wait on the user for.

#include "plugins/torvane/assignment_records.hpp"
#include "plugins/torvane/tests/torvane_fixture.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace pt = tallowin::plugins::torvane;
using testing_support::RecordedRequest;
using torvane_test::agent_id;
using torvane_test::Response;
using torvane_test::Service;

// Folds any read result into one string: "(read)" on success, otherwise the error's message.
// Comparing for inequality with "(read)" therefore checks that the input was refused without
// pinning the wording, while an equality check pins the exact message.
std::string refusal_of(const auto& read) { return read ? std::string("(read)") : read.error().message; }

// Summaries and questions are read from hand-written JSON to fix what the readers accept: each
// flag has two spellings, either one is enough, and an entry carrying both is refused.
TEST(TorvaneAssignments, FlagsReadUnderEitherNameButNotBoth) {
    const std::string id = R"("id":")" + agent_id(1) + R"(")";
    // The three entries share one id, so repeated ids do not make the list unreadable. The third
    // leaves the flag out, which must read as false.
    auto summaries = pt::read_assignment_summaries("[{" + id + R"(,"waitingForUser":true},{)" + id +
                                                   R"(,"isWaitingForUser":true},{)" + id + "}]");
    ASSERT_TRUE(summaries) << summaries.error().message;
    EXPECT_TRUE((*summaries)[0].is_waiting_for_user);
    EXPECT_TRUE((*summaries)[1].is_waiting_for_user);
    EXPECT_FALSE((*summaries)[2].is_waiting_for_user);
    // The message names `isWaitingForUser` even though `waitingForUser` comes second in the text,
    // so both spellings are reported under one name.
    EXPECT_EQ(refusal_of(pt::read_assignment_summaries("[{" + id + R"(,"isWaitingForUser":true,"waitingForUser":false}])")),
              "duplicate field `isWaitingForUser`");
    // One bad entry refuses the whole list: the first entry is good, but a count of 3.5 in the
    // second leaves nothing read.
    EXPECT_NE(refusal_of(pt::read_assignment_summaries("[{" + id + "},{" + id + R"(,"taskCount":3.5}])")), "(read)");
    // A null is not the same as an absent key. The entries above have no `createdAt` and are read,
    // while an explicit null here is refused.
    EXPECT_NE(refusal_of(pt::read_assignment_summaries("[{" + id + R"(,"createdAt":null}])")), "(read)");
    // An assignment is one only with its id.
    EXPECT_TRUE(refusal_of(pt::read_assignment_summaries(R"([{"name":"n"}])")).starts_with("missing field `id`"));
    // Having the key is not enough; an empty id is refused too.
    EXPECT_NE(refusal_of(pt::read_assignment_summaries(R"([{"id":""}])")), "(read)");

    // Unlike `createdAt` above, a null `answer` is accepted. The second type, lower case with a
    // leading space, does not count as multi-select, so the question falls back to taking one
    // option.
    auto questions = pt::read_questions("[{" + id + R"(,"required":true,"answer":null,"questionType":"MULTI_SELECT"},)"
                                        "{" + id + R"(,"questionType":" multi_select"}])");
    ASSERT_TRUE(questions) << questions.error().message;
    EXPECT_TRUE((*questions)[0].is_required);
    EXPECT_TRUE((*questions)[0].is_multi_select());
    EXPECT_FALSE((*questions)[1].is_multi_select());
    EXPECT_EQ(refusal_of(pt::read_questions("[{" + id + R"(,"isRequired":true,"required":true}])")),
              "duplicate field `isRequired`");
    EXPECT_TRUE(refusal_of(pt::read_questions(R"([{"question":"why?"}])")).starts_with("missing field `id`"));
    EXPECT_NE(refusal_of(pt::read_questions(R"([{"question":null}])")), "(read)");
    // Blank text is refused rather than taken as an empty list, so a reply with no body cannot
    // pass for "no questions".
    EXPECT_NE(refusal_of(pt::read_questions("  ")), "(read)");
}

TEST(TorvaneAssignments, OptionsShowOnOneLineUpToTheirLimit) {
    pt::TQuestion q;
    // With no options there is no line at all, rather than a heading with nothing after it.
    EXPECT_EQ(pt::render_question_options(q, 30), std::nullopt);
    // 31 options against a limit of 30 leave exactly one over. The first has a description, shown
    // in parentheses; the others hold only spaces, which must not produce empty parentheses.
    for (int i = 0; i < 31; ++i) q.options.push_back({fmt::format("o{}", i), i == 0 ? "the first" : "  "});
    const auto line = pt::render_question_options(q, 30);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("options (pick one): 0 = o0 (the first); 1 = o1; 2 = o2;")) << *line;
    EXPECT_TRUE(line->ends_with("; 29 = o29; +1 more — torvane.assignment lists them all")) << *line;
    // Exactly 30 options fit, so the "+1 more" note must go: the limit is inclusive. The same
    // question now also switches its heading from "pick one" to "pick any".
    q.options.pop_back();
    q.multi_select = true;
    EXPECT_TRUE(pt::render_question_options(q, 30)->ends_with("; 29 = o29")) << *pt::render_question_options(q, 30);
    EXPECT_TRUE(pt::render_question_options(q, 30)->starts_with("options (pick any): "));
}

// Checks the order of entries, the wording of each one, and how a long list is cut to a size
// budget with a count of what was left out.
TEST(TorvaneAssignments, WaitingOnesFirstThenTheLaterCreatedWithinTheBudget) {
    std::vector<pt::TAssignmentSummary> three(3);
    three[0].id = *torvane_sdk::Uuid::parse(agent_id(1));
    three[0].created_at = "2026-11-30T10:00:00Z";
    // This is the oldest of the three but the one waiting, so it must come first. The other two
    // follow by creation time, 12:00 before 10:00, giving ids 2, 3, 1.
    three[1].id = *torvane_sdk::Uuid::parse(agent_id(2));
    three[1].created_at = "2026-11-01T10:00:00Z";
    three[1].is_waiting_for_user = true;
    three[1].completion_percentage = 42.6;
    three[1].status = "IN_PROGRESS";
    three[1].name = "Ship";
    three[2].id = *torvane_sdk::Uuid::parse(agent_id(3));
    three[2].created_at = "2026-11-30T12:00:00Z";
    // A successful read of zero questions, as opposed to a failed read. Here it adds nothing after
    // the assignments.
    const pt::Explained<std::vector<pt::TQuestion>> none = std::vector<pt::TQuestion>{};
    // The clock is passed in, so ages do not depend on when the test runs. 12:00 and 10:00 on 30
    // November show as 12h and 14h, which puts the clock just after midnight on 1 December; 1
    // November 10:00 is then 29 full days back. 42.6 rounds to 43%, and missing statuses show as
    // "?".
    EXPECT_EQ(pt::render_assignments("L", three, none, false, &torvane_test::fixed_now),
              "3 assignments for L (1 waiting on you) (id · status · approval · done · tasks · open questions):\n" +
                  agent_id(2) +
                  " · in progress · approval ? · 43% · tasks 0/0 · 0 open questions · created 29d ago · WAITING ON "
                  "YOU\n   Ship: \n" +
                  agent_id(3) + " · ? · approval ? · 0% · tasks 0/0 · 0 open questions · created 12h ago\n   : \n" +
                  agent_id(1) + " · ? · approval ? · 0% · tasks 0/0 · 0 open questions · created 14h ago\n   : ");

    // Forty entries with goals of 100 characters are far more than the budget holds, which forces
    // the cut.
    std::vector<pt::TAssignmentSummary> forty(40);
    for (auto& a : forty) a.goal = std::string(100, 'g');
    const std::string listed = pt::render_assignments("L", forty, none, false, &torvane_test::fixed_now);
    // Finds where the closing note begins. The bound applies to the text before it, so the note is
    // not counted.
    const std::size_t note = listed.rfind("\n(+");
    ASSERT_NE(note, std::string::npos);
    EXPECT_LE(note, 2'280u);
    // An entry takes two lines and the heading takes one, so the line breaks before the note are
    // twice the entries: three entries give 6, and 6 / 2 = 3. Deriving the number shown lets the
    // next check hold for any cut, as shown plus left out must make 40.
    const auto entries = std::count(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(note), '\n') / 2;
    EXPECT_EQ(listed.substr(note), fmt::format("\n(+{} more — torvane.assignment reads one in full)", 40 - entries));
}

// Runs the verb against the test server, where one call makes two requests, and checks that a
// failed questions read is tolerated while a failed list read is not.
TEST(TorvaneAssignments, TheVerbReadsTheListAndThePendingQuestionsSideBySide) {
    Service s;
    const std::string id = agent_id(9);
    std::string list = "[]";
    Response questions = Response::json(
        200, fmt::format(R"([{{"id":"{}","assignmentId":"{}","question":"Which region?","header":"Deploy",)"
                         R"("questionType":"single_choice","isRequired":true,"options":[{{"label":"eu"}}],)"
                         R"("defaultAnswer":" "}}])",
                         agent_id(20), agent_id(21)));
    // The handler captures `list` and `questions` by reference, so assigning to them later changes
    // what the following calls receive.
    s.server.set_handler([&](const RecordedRequest& r) {
        if (r.target.ends_with("/questions/pending")) return questions;
        return Response::json(200, list);
    });
    const std::string args = "{\"agent\":\"" + id + "\",\"waiting\":true}";
    // An empty list does not hide the pending questions. Each one shows its assignment's id as
    // well, because torvane.answer needs both, and the blank default answer leaves no trace.
    EXPECT_EQ(s.text("torvane.assignments", args),
              "No assignments of agent " + id + " are waiting on you.\n\nQuestions agent " + id +
                  " is waiting on you to answer (torvane.answer {assignment, question, answer | options}):\n" +
                  agent_id(20) + " · assignment " + agent_id(21) +
                  " · single choice, required — Deploy: Which region?\n   options (pick one): 0 = eu");
    // The two requests may arrive in either order, so the targets are sorted before comparing.
    // `waiting` selects the awaiting-input path for the list.
    std::vector<std::string> targets = s.targets();
    std::ranges::sort(targets);
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/assignments/agent/" + id + "/awaiting-input",
                                                 "/api/assignments/agent/" + id + "/questions/pending"}));

    questions = Response::json(200, "[]");
    // A delay of 5 seconds against a timeout of 500ms makes just the questions fail. The list must
    // still be shown, with a note in place of the questions so that their absence is not read as
    // "none".
    questions.head_delay = std::chrono::seconds(5);
    s.timeout = std::chrono::milliseconds(500);
    EXPECT_EQ(s.text("torvane.assignments", "{\"agent\":\"" + id + "\"}"),
              "agent " + id + " has no assignments.\n\n(could not read the questions waiting on you: network: timed "
                              "out — torvane did not answer the pending questions within 500ms)");
    // An empty body is not an empty list. With the delay gone the questions can be read again, yet
    // the call as a whole is an error because the list could not be.
    list = "";
    questions.head_delay = {};
    EXPECT_TRUE(s.text("torvane.assignments", "{\"agent\":\"" + id + "\"}")
                    .starts_with("ERROR: torvane's answer for the assignments of agent " + id + " is not in a shape"));
}

TEST(TorvaneAssignments, OneAssignmentReadsInFullAndRefusesWhatIsOff) {
    const std::string id = R"("id":")" + agent_id(1) + R"(",)";
    // The `id` fragment ends in a comma here so that it can open both the assignment and the
    // nested question. A null duration is accepted, and the alternative flag names work at both
    // levels.
    auto read = pt::read_assignment("{" + id + R"("waitingForUser":true,"priority":2,"estimatedDurationMinutes":null,)"
                                    R"("questions":[{)" + id + R"("required":true}],"tasks":[{"name":"t"}]})");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->is_waiting_for_user);
    EXPECT_EQ(read->priority, 2);
    EXPECT_TRUE(read->questions.at(0).is_required);
    // A task needs no id or sequence: what is absent reads as 0, empty text or no value.
    EXPECT_EQ(read->tasks.at(0), (pt::TTask{0, "t", "", "", std::nullopt}));
    EXPECT_TRUE(pt::read_assignment("{" + id + R"("name":"n"})"));
    // A priority must be written as a whole number, so both 2.0 and "2" are refused, and a fault
    // in a nested question refuses the whole assignment. The plain literals are wrapped in
    // std::string because the elements of a braced range must share one type.
    for (const std::string& bad :
         {"{" + id + R"("waitingForUser":true,"isWaitingForUser":true})", "{" + id + R"("priority":2.0})",
          "{" + id + R"("priority":"2"})", "{" + id + R"("goal":null})",
          "{" + id + R"("questions":[{)" + id + R"("isRequired":true,"required":true}]})",
          "{" + id + R"("questions":[{"required":true}]})", std::string("null"), std::string("{}"),
          std::string(R"({"name":"n"})")})
        EXPECT_NE(refusal_of(pt::read_assignment(bad)), "(read)") << bad;
}

TEST(TorvaneAssignments, OneAssignmentListsTasksInOrderAndNamesPickedOptions) {
    pt::TAssignment a;
    a.id = *torvane_sdk::Uuid::parse(agent_id(1));
    a.agent_id = *torvane_sdk::Uuid::parse(agent_id(2));
    a.agent_name = "Scout";
    a.name = "Ship";
    a.completion_percentage = 42.6;
    a.requires_approval = true;
    // Six risks against a limit of five: the sixth is dropped without a note, unlike the tasks
    // below.
    a.risks = {"r1", "r2", "r3", "r4", "r5", "r6"};
    // The tasks are added out of order and must be listed by sequence. Twelve of the 13 are shown,
    // followed by "(+1 more)", while "1 of 13 done" counts them all, task 2 being the one
    // completed.
    for (int sequence : {3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})
        a.tasks.push_back({sequence, fmt::format("task {}", sequence), sequence == 1 ? "CODE" : "",
                           sequence == 2 ? "COMPLETED" : "PENDING", std::nullopt});
    pt::TQuestion q;
    q.id = *torvane_sdk::Uuid::parse(agent_id(3));
    q.status = "Pending";
    q.question = "Where?";
    q.options = {{"eu", ""}, {"us", ""}, {"ap", ""}};
    // Picks are zero-based indexes into the options: 1 becomes "us", while 7 lies past the three
    // options and is shown as "option 7" instead of being looked up.
    q.selected_options = {1, 7};
    a.questions = {q};
    const std::string text = pt::render_assignment(a);
    EXPECT_EQ(text, agent_id(1) + " · “Ship” for Scout (" + agent_id(2) +
                        ")\nstatus ? · approval ? (needs approval) · 43% done · priority 0\n"
                        "risks: r1; r2; r3; r4; r5\ntasks (1 of 13 done):\n  1. [pending] task 1 (code)\n"
                        "  2. [completed] task 2\n  3. [pending] task 3\n  4. [pending] task 4\n  5. [pending] task 5\n"
                        "  6. [pending] task 6\n  7. [pending] task 7\n  8. [pending] task 8\n  9. [pending] task 9\n"
                        "  10. [pending] task 10\n  11. [pending] task 11\n  12. [pending] task 12\n  (+1 more)\n"
                        "questions (torvane.answer {assignment, question, answer | options}):\n  " +
                        agent_id(3) + " [pending] Where? → us, option 7\n     options (pick one): 0 = eu; 1 = us; 2 = ap");
    // Every section at its own limit, together past the whole answer's.
    for (std::string* field : {&a.goal, &a.original_request, &a.reasoning}) *field = std::string(5'000, 'g');
    for (auto* field : {&a.rejection_reason, &a.user_feedback, &a.failure_reason, &a.outcome}) *field = std::string(5'000, 'o');
    for (auto& risk : a.risks) risk = std::string(500, 'r');
    for (auto& task : a.tasks) task.name = std::string(500, 't');
    const std::string clipped = pt::render_assignment(a);
    // The whole answer is cut to 4,200 characters plus the closing ellipsis. Characters are
    // counted rather than bytes, since the ellipsis alone takes three bytes in UTF-8.
    EXPECT_EQ(tallowin::plugins::util::char_count(clipped), 4'201u);
    EXPECT_TRUE(clipped.ends_with("…"));

    Service s;
    // A 404 with an empty body must still become a full sentence that names the assignment.
    s.server.enqueue(Response::json(404, ""));
    EXPECT_EQ(s.text("torvane.assignment", "{\"assignment\":\"" + agent_id(1) + "\"}"),
              "ERROR: assignment " + agent_id(1) + " was not found, or you have no access to it (HTTP 404)");
    EXPECT_EQ(s.targets(), std::vector<std::string>{"/api/assignments/" + agent_id(1)});
}

} // namespace
