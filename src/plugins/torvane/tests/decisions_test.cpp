// The writes on assignments: each checks the service's state first and
// answers with one sentence.

#include "plugins/torvane/tests/torvane_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using testing_support::RecordedRequest;
using torvane_test::agent_id;
using torvane_test::Response;
using torvane_test::Service;

// The assignment and the question that the first two tests write to. They must differ, because one
// test passes the assignment's id as a question id and expects no match.
const std::string kA = agent_id(1), kQ = agent_id(2);

// Pins which verbs count as writes, then the path, body and content type that each action sends,
// and how replies that cannot be read are reported.
TEST(TorvaneDecisions, TheyAreWritesAndSendTheBodyEachActionTakes) {
    Service s;
    std::vector<std::string> writes;
    // The names are compared in the order the plugin lists them, so adding, removing or moving a
    // write verb needs a change here.
    for (const auto& v : s.plugin().verbs())
        if (v.writes) writes.push_back(v.name);
    EXPECT_EQ(writes, (std::vector<std::string>{"torvane.ask", "torvane.run_cancel", "torvane.assignment_decide",
                                                "torvane.answer"}));

    const std::string done = fmt::format(R"({{"id":"{}","name":"Ship","agentName":"Scout","status":"IN_PROGRESS",)"
                                         R"("approvalStatus":"APPROVED"}})",
                                         kA);
    // An empty `answer` means the sentence is not checked for that row, and an absent
    // `content_type` means the request must carry no such header. The rows show that a reason
    // travels as `feedback` when approving and as `reason` when rejecting, is dropped when
    // canceling, and that the action may be given in upper case.
    const struct {
        std::string args;
        std::string path;
        std::string body;
        std::optional<std::string> content_type;
        std::string answer;
    } cases[] = {
        {R"("action":"approve")", "/approve", "{}", "application/json",
         "Approved assignment " + kA + " — “Ship” (Scout) is now in progress, approval approved."},
        {R"("action":"approve","reason":"good")", "/approve", R"({"feedback":"good"})", "application/json", ""},
        {R"("action":"REJECT","reason":"redo")", "/reject", R"({"reason":"redo"})", "application/json", ""},
        {R"("action":"cancel","reason":"stop")", "/cancel", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        s.server.enqueue(Response::json(200, done));
        const std::string answer = s.text("torvane.assignment_decide", "{\"assignment\":\"" + kA + "\"," + c.args + "}");
        if (!c.answer.empty()) {
            EXPECT_EQ(answer, c.answer);
        }
        // Requests pile up over the rows, so the last one is the one this row sent.
        const RecordedRequest r = s.server.requests().back();
        EXPECT_EQ(r.method, "POST") << c.args;
        EXPECT_EQ(r.target, "/api/assignments/" + kA + c.path) << c.args;
        EXPECT_EQ(r.body, c.body) << c.args;
        EXPECT_EQ(r.header("content-type"), c.content_type) << c.args;
    }

    // The 200 already says the decision was accepted, so an unreadable reply is reported as done,
    // with a pointer to where the state can be seen. Calling it an error would invite a second
    // approval.
    s.server.enqueue(Response::text(200, "not json"));
    EXPECT_EQ(s.text("torvane.assignment_decide", "{\"assignment\":\"" + kA + "\",\"action\":\"approve\"}"),
              "Approved assignment " + kA + " — torvane accepted it, but its reply could not be read (it is not JSON); "
              "torvane.assignment shows where it stands.");
    // An HTML page is treated differently from other unreadable text: despite its 200 it is an
    // error, since it does not show that the decision was taken.
    s.server.enqueue(Response::text(200, "<html><title>x</title></html>", "text/html"));
    EXPECT_TRUE(s.text("torvane.assignment_decide", "{\"assignment\":\"" + kA + "\",\"action\":\"approve\"}")
                    .starts_with("ERROR: torvane's answer for assignment " + kA + " is not in a shape this tallowin reads "
                                 "(the server answered with an HTML page"));
    // A reason made of spaces counts as missing. The request count is taken first to show that the
    // refusal happens before anything is sent.
    const std::size_t sent = s.server.requests().size();
    EXPECT_EQ(s.text("torvane.assignment_decide", "{\"assignment\":\"" + kA + "\",\"action\":\"reject\",\"reason\":\" \"}"),
              "ERROR: rejecting needs a `reason` — the agent reads it to know what to change");
    EXPECT_EQ(s.server.requests().size(), sent);
}

// The verb reads the assignment, finds the question in it and checks the picks against its type
// and options; the POST goes out only once all of that holds.
TEST(TorvaneDecisions, AnAnswerIsCheckedAgainstTheQuestionBeforeItIsSent) {
    Service s;
    // The padding and capital letter are deliberate: " Pending " must still count as open. Both
    // strings are captured by reference, so later assignments change the question the server
    // describes.
    std::string status = " Pending ";
    std::string kind = "single_choice";
    s.server.set_handler([&](const RecordedRequest& r) {
        if (r.method == "GET")
            return Response::json(
                200, fmt::format(R"({{"id":"{}","questions":[{{"id":"{}","status":"{}","questionType":"{}",)"
                                 R"("options":[{{"label":"a"}},{{"label":"b"}},{{"label":"c"}}]}}]}})",
                                 kA, kQ, status, kind));
        return Response::json(200, fmt::format(R"({{"id":"{}","assignmentId":"{}","status":"ANSWERED","header":"Pick"}})",
                                               kQ, kA));
    });
    const auto answer = [&](const std::string& rest) {
        return s.text("torvane.answer", "{\"assignment\":\"" + kA + "\",\"question\":\"" + kQ + "\"," + rest + "}");
    };
    // Options 0 and 2 exist, but a single choice takes one. The second row breaks both rules, with
    // two picks and one outside 0–2, and the range is what gets reported, so that check comes
    // first.
    const struct {
        const char* rest;
        std::string expected;
    } refused[] = {
        {R"("options":[0,2])", "ERROR: question " + kQ + " takes one option, not 2 — pick one of 0–2"},
        {R"("options":[5,1])",
         "ERROR: question " + kQ + " has options 0–2; 5 is not one of them — torvane.assignment lists them"},
    };
    for (const auto& c : refused) EXPECT_EQ(answer(c.rest), c.expected) << c.rest;
    // Both refusals may read the assignment, but neither may send an answer.
    for (const auto& r : s.server.requests()) EXPECT_EQ(r.method, "GET");

    EXPECT_EQ(answer(R"("options":[1])"),
              "Answered question " + kQ + " (“Pick”) on assignment " + kA + " — it is now answered.");
    // The answer's path names just the question; the assignment's id serves the check before it.
    EXPECT_EQ(s.server.requests().back().target, "/api/assignments/questions/" + kQ + "/answer");
    EXPECT_EQ(s.server.requests().back().body, R"({"selectedOptions":[1]})");
    // A question with options can also be answered in words. The text is trimmed, and the body
    // then carries `answer` without `selectedOptions`.
    EXPECT_EQ(answer(R"("answer":" in words ")"),
              "Answered question " + kQ + " (“Pick”) on assignment " + kA + " — it is now answered.");
    EXPECT_EQ(s.server.requests().back().body, R"({"answer":"in words"})");

    // The same two picks that were refused above pass once the question is multi-select.
    kind = "MULTI_SELECT";
    EXPECT_TRUE(answer(R"("options":[0,2])").starts_with("Answered question"));
    // The state comes from a new read on this call, so a question that was open a moment ago is
    // now refused.
    status = "answered";
    EXPECT_EQ(answer(R"("answer":"x")"),
              "ERROR: question " + kQ + " is already answered — torvane keeps the first answer to a question");
    // The assignment's own id is well formed but matches none of its questions, so the refusal
    // points to the list that pairs the ids.
    EXPECT_EQ(s.text("torvane.answer", "{\"assignment\":\"" + kA + "\",\"question\":\"" + kA + "\",\"answer\":\"x\"}"),
              "ERROR: assignment " + kA + " has no question " + kA +
                  " — torvane.assignments lists the open questions with their assignments' ids");
}

// Canceling first reads the agent's recent runs and sends the DELETE only for a run still going.
// The later cases change just the DELETE's reply, to separate "stopped", "already finished" and
// "not known".
TEST(TorvaneDecisions, ARunIsCanceledOnlyWhenItIsOneOfTheRecentRunsStillGoing) {
    Service s;
    // With this empty, the authorization header is expected to hold the bare scheme, which is
    // checked on the DELETE below.
    s.own->pat = "";
    // `gone` is left out of the list the server returns; the other three are in it as queued,
    // canceled and in progress.
    const std::string agent = agent_id(5), going = agent_id(6), done = agent_id(7), gone = agent_id(8),
                      working = agent_id(9);
    Response deleted = Response::text(204, "");
    // The list is the same on every read, so `going` stays queued even after it was canceled and
    // can be used again for each new DELETE reply.
    s.server.set_handler([&](const RecordedRequest& r) {
        if (r.method == "DELETE") return deleted;
        return Response::json(200, fmt::format(R"([{{"runId":"{}","status":"queued"}},{{"runId":"{}","status":"CANCELLED"}},)"
                                               R"({{"runId":"{}","status":"IN_PROGRESS"}}])",
                                               going, done, working));
    });
    const auto cancel = [&](const std::string& run) {
        return s.text("torvane.run_cancel", "{\"agent\":\"" + agent + "\",\"run\":\"" + run + "\"}");
    };
    const std::string label = "agent " + agent;
    EXPECT_EQ(cancel(gone), "ERROR: run " + gone + " is not one of " + label +
                                "'s 50 most recent runs — nothing was canceled; torvane.runs {agent} lists them");
    EXPECT_EQ(cancel(done), "ERROR: run " + done + " on " + label + " is already canceled — there is nothing to stop");
    // Up to here both calls were refused, so the requests must all be reads of the list, with the
    // limit of 50 that the first message quotes.
    for (const auto& r : s.server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/api/agent/" + agent + "/chat/runs?limit=50");
    }
    // A 204 with no body is a full success here; no reply text is needed to report the run as
    // canceled.
    EXPECT_EQ(cancel(going), "Canceled run " + going + " on " + label + ".");
    const RecordedRequest d = s.server.requests().back();
    EXPECT_EQ(d.method, "DELETE");
    // The path has the singular `run`, while the list is read from `runs`.
    EXPECT_EQ(d.target, "/api/agent/" + agent + "/chat/run/" + going);
    EXPECT_EQ(d.header("authorization"), "Bearer");
    EXPECT_EQ(d.header("accept"), std::nullopt);
    // A run the service reports as in progress is going too.
    EXPECT_EQ(cancel(working), "Canceled run " + working + " on " + label + ".");
    EXPECT_EQ(s.server.requests().back().target, "/api/agent/" + agent + "/chat/run/" + working);
    // The list still showed the run as going, so a 404 on the DELETE is taken to mean that it
    // ended between the two requests, not that the id was wrong.
    deleted = Response::text(404, "");
    EXPECT_EQ(cancel(going), "ERROR: run " + going + " on " + label +
                                 " finished before it could be stopped — torvane.runs shows how it ended");
    // A reply that is no answer does not say the run stopped.
    deleted = Response::text(200, "<html><body>Sign in</body></html>", "text/html");
    EXPECT_EQ(cancel(going), "ERROR: torvane's answer for run " + going + " on " + label +
                                 " is not in a shape this tallowin reads (the server answered with an HTML page, not "
                                 "JSON — that surface may not be mounted on this Meridel)");
    // The status is 200 but the body breaks off, so the outcome is unknown. The error says the run
    // may have been stopped and asks for a check before another try.
    deleted = Response::json(200, "").cut_short();
    EXPECT_EQ(cancel(going), "ERROR: network: torvane's answer for run " + going + " on " + label +
                                 " could not be used (the reply was cut short: the connection ended before all of it "
                                 "came — the server may still have done it; check before trying again)");
    // A 500 may come after the run was stopped.
    deleted = Response::json(500, R"({"message":"boom"})");
    EXPECT_EQ(cancel(going), "ERROR: HTTP 500: boom — the server may still have done it; check before trying again");
}

} // namespace
