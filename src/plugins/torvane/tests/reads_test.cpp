// The reading verbs against a loopback agent service.

#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/tests/torvane_fixture.hpp"
#include "plugins/torvane/verbs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace pt = tallowin::plugins::torvane;
using testing_support::RecordedRequest;
using torvane_test::agent_id;
using torvane_test::agent_json;
using torvane_test::kNowSeconds;
using torvane_test::Response;
using torvane_test::Service;

// An RFC 3339 time `ago` seconds before the fixed now.
std::string rfc3339_ago(std::int64_t ago) {
    // The fields of std::tm need shifting before printing: years count from 1900 and months from
    // 0. gmtime_r gives UTC, which the closing Z promises.
    const std::time_t t = kNowSeconds - ago;
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// Runs, sessions and messages carry their times as epoch milliseconds, while an agent's last
// execution is RFC 3339 text; hence two helpers. ms_ago(65) lies 65,000 ms before the fixed now
// and shows as 1m 05s.
std::int64_t ms_ago(std::int64_t seconds) { return (kNowSeconds - seconds) * 1000; }

// The parsed id is dereferenced unchecked, so agent_id must give a well-formed UUID for n.
pt::TAgent named(int n, std::string name, std::string tag = "") {
    pt::TAgent a;
    a.id = *torvane_sdk::Uuid::parse(agent_id(n));
    a.name = std::move(name);
    a.discriminator = std::move(tag);
    return a;
}

TEST(TorvaneReads, ANameResolvesToOneAgentOrSaysWhichItCouldMean) {
    // Two agents share a name and differ by tag, and a third name merely begins with it, so
    // whole-name, tagged and partial matches can be told apart.
    const std::vector<pt::TAgent> agents{named(1, "Scout", "1"), named(2, "Scout", "2"), named(3, "Scoutmaster")};
    // Takes the same two steps as a typed argument: parse, then resolve. std::get throws if the
    // text parsed as an id, so pass names here, not ids. Success and failure both come back as
    // text to keep the checks on one line.
    const auto resolve = [&](const char* text) {
        auto ref = pt::parse_agent(text);
        auto got = pt::resolve_agent(agents, std::get<pt::AgentName>(*ref));
        return got ? "picked " + got->id.text() : got.error();
    };
    const std::string s1 = fmt::format("Scout#1 ({})", agent_id(1)), s2 = fmt::format("Scout#2 ({})", agent_id(2)),
                      master = fmt::format("Scoutmaster ({})", agent_id(3));
    // Case is ignored, but the whole name has to match: Scoutmaster is not counted among the two.
    EXPECT_EQ(resolve("scout"),
              fmt::format("`scout` matches 2 agents — pass name#discriminator or the id: {}, {}", s1, s2));
    EXPECT_EQ(resolve("SCOUT#2"), "picked " + agent_id(2));
    // A known name with a wrong tag is not settled by guessing. The suggestions widen to names
    // that contain the text, so Scoutmaster appears here as well.
    EXPECT_EQ(resolve("Scout#9"), fmt::format("no agent named `Scout#9` — did you mean {}, {}, {}?", s1, s2, master));
    EXPECT_EQ(resolve("Ranger"), "no agent named `Ranger` — torvane.agents lists the ones you can reach");
    const std::vector<pt::TAgent> plain{named(1, "Scout"), named(3, "Scoutmaster")};
    // With one whole-name match left, it is picked although Scoutmaster also begins with the text.
    // The partial scou below is never picked, just answered with suggestions.
    EXPECT_EQ(pt::resolve_agent(plain, {"scout", std::nullopt})->id.text(), agent_id(1));
    EXPECT_EQ(pt::resolve_agent(plain, {"scou", std::nullopt}).error(),
              fmt::format("no agent named `scou` — did you mean Scout ({}), {}?", agent_id(1), master));
    // The message gives the full count of nine but lists eight, so the eighth id must be there and
    // the ninth must not.
    std::vector<pt::TAgent> nine;
    for (int i = 1; i <= 9; ++i) nine.push_back(named(i, "Scout"));
    const std::string many = pt::resolve_agent(nine, {"Scout", std::nullopt}).error();
    EXPECT_TRUE(many.starts_with("`Scout` matches 9 agents")) << many;
    EXPECT_NE(many.find(agent_id(8)), std::string::npos);
    EXPECT_EQ(many.find(agent_id(9)), std::string::npos);
}

TEST(TorvaneReads, AFailedAgentListIsOneSentenceNamingIt) {
    Service hub;
    // Without its own endpoint the plugin goes through the hub session. That changes the path
    // prefix and also which token the refusal names.
    hub.own.reset();
    hub.server.enqueue(Response::json(403, R"({"message":"denied"})"));
    EXPECT_EQ(hub.text("torvane.agents"), "ERROR: HTTP 403: denied — torvane refused the Meridel-scoped PAT for the "
                                          "agent list (no access to it, or the token lacks a scope)");
    EXPECT_EQ(hub.targets(), std::vector<std::string>{"/torvane/api/agent/agents"});

    Service s;
    // An empty 404 body leaves just the status in the brackets; the next reply has a JSON body,
    // whose error and code are added after it.
    s.server.enqueue(Response::text(404, ""));
    EXPECT_EQ(s.text("torvane.agents"), "ERROR: the agent list was not found, or you have no access to it (HTTP 404)");
    s.server.enqueue(Response::json(404, R"({"error":"gone","code":"E1"})"));
    EXPECT_EQ(s.text("torvane.agents"),
              "ERROR: the agent list was not found, or you have no access to it (HTTP 404: gone (E1))");
    // A 200 is not enough: a sign-in page served with that status must be reported as HTML and not
    // as an empty or broken list.
    s.server.enqueue(Response::text(200, "<html><title>Sign in</title></html>", "text/html"));
    EXPECT_EQ(s.text("torvane.agents"),
              "ERROR: torvane's answer for the agent list is not in a shape this tallowin reads (the server answered "
              "with an HTML page, not JSON — that surface may not be mounted on this Meridel)");
    // The array itself is valid, but text after it makes the whole body fail, so a reply is not
    // accepted on its first value alone.
    s.server.enqueue(Response::json(200, "[] x"));
    EXPECT_EQ(s.text("torvane.agents"),
              "ERROR: torvane's answer for the agent list is not in a shape this tallowin reads (it is not JSON)");

    // The service was reached: a reply that is not UTF-8 says so.
    s.server.enqueue(Response::json(200, "[\"\xff\"]"));
    EXPECT_EQ(s.text("torvane.agents"), "ERROR: torvane's answer for the agent list is not in a shape this tallowin reads "
                                        "(the service answered with text that is not UTF-8)");

    // The reply's head is held back for 5 s against a limit of 300 ms, so the call must end on the
    // timeout. The sentence quotes the limit in force, not the time that passed.
    Response slow = Response::json(200, "[]");
    slow.head_delay = std::chrono::seconds(5);
    s.server.enqueue(slow);
    s.timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(s.text("torvane.agents"), "ERROR: network: timed out — torvane did not answer the agent list within 300ms");

    // Built by hand to check the wording without a server. No time limit is given, so the texts
    // show the default of 25s, and the Settings source makes a refusal name the [torvane] pat.
    const pt::TorvaneCallContext context{pt::TorvaneEndpoint{"https://x", "", {}, {}, pt::TokenSource::Settings}};
    const auto timed_out = tallowin::plugins::SurfaceError::timed_out("timed out");
    EXPECT_EQ(pt::network_error_text(context, timed_out, "the agent list"),
              "network: timed out — torvane did not answer the agent list within 25s");
    // The last argument marks a call that may have changed something. After a timeout its outcome
    // is unknown, so the text warns to check before trying again; a plain read gets no such
    // warning.
    EXPECT_EQ(pt::network_error_text(context, timed_out, "run R", true),
              "network: timed out — torvane did not answer run R within 25s; it may still have happened — check "
              "before trying again");
    // With no body there is no detail after the status. The same 401 with an error field puts that
    // word after a colon.
    EXPECT_EQ(pt::network_error_text(context, tallowin::plugins::SurfaceError::http(401, ""), "the agent list"),
              "HTTP 401 — torvane refused the [torvane] pat for the agent list (no access to it, or "
              "the token lacks a scope)");
    EXPECT_EQ(pt::network_error_text(context, tallowin::plugins::SurfaceError::http(401, R"({"error":"unauthorized"})"),
                                     "the agent list"),
              "HTTP 401: unauthorized — torvane refused the [torvane] pat for the agent list (no access to it, or "
              "the token lacks a scope)");
    // The body is JSON but has no message to quote, so nothing is added, and a 502 is not worded
    // as a refused token.
    EXPECT_EQ(pt::network_error_text(context, tallowin::plugins::SurfaceError::http(502, R"({"status":502})"), "x"),
              "HTTP 502");
    // An unreadable reply to such a call gets the warning as well: the service did answer, so the
    // action may have gone through.
    EXPECT_EQ(pt::network_error_text(context, tallowin::plugins::SurfaceError::decode("bad"), "run R", true),
              "torvane answered run R with a reply this tallowin cannot read (bad) — it may have happened; check "
              "before trying again");
}

TEST(TorvaneReads, RunListsReadTolerantlyAndABlankBodyIsNull) {
    Service s;
    // Calling rest_call with a reader directly, without the plugin, lets the test look at the
    // parsed fields and at the bare error text.
    const pt::TorvaneCallContext context{pt::TorvaneEndpoint{s.server.base_url(), "", {}, {}, pt::TokenSource::Own}};
    // Everything but the id is missing, and the run is still read: an absent status becomes an
    // empty string instead of an error.
    s.server.enqueue(Response::json(200, R"([{"runId":"0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30"}])"));
    auto runs = pt::rest_call(context, "/api/agent/x/chat/runs?limit=10", &pt::read_runs);
    ASSERT_TRUE(runs) << runs.error().display();
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->at(0).run_id.text(), "0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30");
    EXPECT_EQ(runs->at(0).status, "");
    // A run is one only with its id.
    s.server.enqueue(Response::json(200, "[{}]"));
    runs = pt::rest_call(context, "/api/agent/x/chat/runs?limit=10", &pt::read_runs);
    ASSERT_FALSE(runs);
    EXPECT_EQ(runs.error().display(),
              "the service answered something tallowin does not understand for this call: it has no `runId`");
    // A body of blanks is not taken for an empty list. It fails with its own reason, so no answer
    // is not mistaken for no runs.
    s.server.enqueue(Response::json(200, "  "));
    runs = pt::rest_call(context, "/api/agent/x/chat/runs?limit=10", &pt::read_runs);
    ASSERT_FALSE(runs);
    EXPECT_EQ(runs.error().display(), "the service answered something tallowin does not understand for this call: it is empty");
    s.server.enqueue(Response::json(200, R"([{"turnCount":null}])"));
    EXPECT_FALSE(pt::rest_call(context, "/p", &pt::read_runs));
}

TEST(TorvaneReads, AgentsListsLatestRunFirstWithinTheBudget) {
    Service s;
    // The service order is gamma, Alpha, Scout and the expected order is the reverse: Scout has
    // run and comes first, then the two that never ran follow by name.
    const std::string three =
        "[" + agent_json(agent_id(1), "gamma") + "," + agent_json(agent_id(2), "Alpha", R"(,"status":"CANCELLED")") +
        "," +
        agent_json(agent_id(3), "Scout",
                   R"(,"discriminator":"1","status":"ACTIVE","description":"Watches Ops","lastExecutionAt":")" +
                       rfc3339_ago(3 * 3600) + "\"") +
        "]";
    s.server.set_handler([&](const RecordedRequest&) { return Response::json(200, three); });
    EXPECT_EQ(s.text("torvane.agents"),
              "3 agents (id · name#discriminator · status · last ran):\n" + agent_id(3) +
                  " · Scout#1 · active · ran 3h ago — Watches Ops\n" + agent_id(2) + " · Alpha · canceled · never ran\n" +
                  agent_id(1) + " · gamma · ? · never ran");
    // The query ignores case and also looks in the description: OPS is found in Watches Ops, not
    // in the name. The header still counts against all 3 agents.
    EXPECT_EQ(s.text("torvane.agents", R"({"query":"OPS"})"),
              "1 of your 3 agents match `OPS` (id · name#discriminator · status · last ran):\n" + agent_id(3) +
                  " · Scout#1 · active · ran 3h ago — Watches Ops");
    EXPECT_EQ(s.text("torvane.agents", R"({"query":"x"})"),
              "None of your 3 agents matches `x` — torvane.agents with no query lists them all.");
    // A blank query counts as no query, so the full list comes back.
    EXPECT_TRUE(s.text("torvane.agents", R"({"query":"  "})").starts_with("3 agents ("));

    // Two hundred agents are more than the budget holds, which forces the closing note. The test
    // does not fix how many fit; it works that out from the answer.
    std::string many = "[";
    for (int i = 1; i <= 200; ++i) many += (i > 1 ? "," : "") + agent_json(agent_id(i), fmt::format("agent{:03}", i));
    many += "]";
    s.server.set_handler([&](const RecordedRequest&) { return Response::json(200, many); });
    const std::string listed = s.text("torvane.agents");
    const std::size_t note = listed.rfind("\n(+");
    ASSERT_NE(note, std::string::npos) << listed;
    EXPECT_LE(note, pt::kListBytes);
    // The header has no newline before it and each agent line has one, so the newlines ahead of
    // the note equal the agents shown. With 40 shown the note would have to say 160 more.
    const auto lines = std::count(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(note), '\n');
    EXPECT_EQ(listed.substr(note), fmt::format("\n(+{} more — narrow with `query`)", 200 - lines));
}

TEST(TorvaneReads, OneAgentShowsItsRecordInstanceAndRunsInFlight) {
    Service s;
    const std::string id = agent_id(7);
    // The repeated key makes the status unreadable on purpose. Just the instance line may suffer;
    // the record and the runs must still be shown.
    std::string status = R"({"isRunning":true,"queueSize":2,"queueSize":3})";
    std::string runs = "[";
    for (int i = 1; i <= 7; ++i)
        runs += fmt::format(R"({}{{"runId":"{}","status":"{}","startedAt":{},"message":"job {}"}})", i > 1 ? "," : "",
                            agent_id(100 + i), i == 1 ? "RUNNING" : "QUEUED", ms_ago(65), i);
    runs += "]";
    // Replies are chosen by path, so the order in which the three reads arrive does not matter.
    // status and runs are captured by reference, and changing them below changes the next answer.
    s.server.set_handler([&](const RecordedRequest& r) {
        if (r.target == "/api/agent/agents/" + id)
            return Response::json(
                200, agent_json(id, "Scout", R"(,"status":"ACTIVE","totalExecutions":3,"successfulExecutions":2,)"
                                             R"("failedExecutions":1,"description":"Finds things","systemPrompt":"Be brief.",)"
                                             R"("lastStartError":"no model","lastExecutionAt":")" +
                                                 rfc3339_ago(120) + "\""));
        if (r.target == "/api/agent/" + id + "/status") return Response::json(200, status);
        if (r.target == "/api/agent/" + id + "/chat/runs?limit=10") return Response::json(200, runs);
        return Response::text(404, "");
    });
    const std::string answer = s.text("torvane.agent", "{\"agent\":\"" + id + "\"}");
    // Two of 3 runs succeeded, which rounds to 67%. The busy line counts all 7 runs in flight
    // while five are listed, and the running one shows its 65 s as 1m 05s.
    EXPECT_EQ(answer,
              "Scout · " + id + " · active\nFinds things\nruns: 3 (2 ok, 1 failed — 67% success) · last ran 2m ago\n"
              "last start failed: no model\n"
              "instance: unknown (torvane's answer for Scout's live status is not in a shape this tallowin reads "
              "(it gives `queueSize` twice))\n"
              "busy: 7 runs in flight (torvane.run_cancel stops one):\n"
              "- " + agent_id(101) + " · running for 1m 05s · “job 1”\n- " + agent_id(102) + " · queued · “job 2”\n- " +
              agent_id(103) + " · queued · “job 3”\n- " + agent_id(104) + " · queued · “job 4”\n- " + agent_id(105) +
              " · queued · “job 5”\n"
              "instructions (its system prompt, opening):\nBe brief.");

    // This status uses running where the first used isRunning, and both are understood. The fields
    // it leaves out read as zeros and an empty text, hence the empty brackets in the expected
    // line.
    status = R"({"running":true})";
    // Both runs started 600 s ago, but the failed one ended 300 s ago. The idle line reports that
    // end, 5m ago, and not the start.
    runs = fmt::format(R"([{{"runId":"{}","status":"COMPLETED","startedAt":{}}},)"
                       R"({{"runId":"{}","status":"FAILED","startedAt":{},"completedAt":{}}}])",
                       agent_id(201), ms_ago(600), agent_id(202), ms_ago(600), ms_ago(300));
    const std::string idle = s.text("torvane.agent", "{\"agent\":\"" + id + "\"}");
    EXPECT_NE(idle.find("\ninstance: started · 0 queued · memory 0 of 0 tokens ()\n"), std::string::npos) << idle;
    EXPECT_NE(idle.find("\nbusy: no — nothing queued or running (last run failed 5m ago)\n"), std::string::npos) << idle;
    runs = "[]";
    EXPECT_NE(s.text("torvane.agent", "{\"agent\":\"" + id + "\"}").find("\nbusy: no — it has no runs yet\n"),
              std::string::npos);
}

TEST(TorvaneReads, RunsWithoutAnAgentReadTheEightLatestAgentsAndNoteThoseThatFail) {
    Service s;
    std::string agents = "[";
    // Agents 1 to 9 ran 1 to 9 minutes ago and 10 to 12 never did. With a limit of eight, agent 9
    // is the one that has run and is still left out.
    for (int i = 1; i <= 12; ++i) {
        const std::string last = i <= 9 ? fmt::format(R"(,"lastExecutionAt":"{}")", rfc3339_ago(i * 60)) : "";
        agents += (i > 1 ? "," : "") + agent_json(agent_id(i), fmt::format("a{}", i), last);
    }
    agents += "]";
    s.server.set_handler([&](const RecordedRequest& r) {
        if (r.target == "/api/agent/agents") return Response::json(200, agents);
        // Two of the eight fail, which must not spoil the answer for the other six.
        for (int i : {3, 5})
            if (r.target.starts_with("/api/agent/" + agent_id(i) + "/")) return Response::json(500, R"({"message":"boom"})");
        // The prefix /api/agent/ is 11 characters long and a UUID is 36, so this cuts the agent's
        // id out of the path.
        const std::string id = r.target.substr(11, 36);
        // The digits from offset 24 are the last group of the UUID and give the agent's number
        // back. Agent 4 therefore gets a run that started 4 minutes ago and took 800 ms, with the
        // agent's own id as run id.
        return Response::json(200, fmt::format(R"([{{"runId":"{}","status":"COMPLETED","startedAt":{},"completedAt":{},)"
                                               R"("turnCount":2,"totalInputTokens":10,"totalOutputTokens":5,"sessionId":"s1"}}])",
                                               id, ms_ago(stoi(id.substr(24)) * 60), ms_ago(stoi(id.substr(24)) * 60) + 800));
    });
    const std::string answer = s.text("torvane.runs");
    std::vector<std::string> asked;
    // The read of the agent list is left out and the rest is sorted, so the check holds whatever
    // order the run reads arrive in.
    for (const auto& t : s.targets())
        if (t != "/api/agent/agents") asked.push_back(t);
    std::ranges::sort(asked);
    std::vector<std::string> want;
    for (int i = 1; i <= 8; ++i) want.push_back(fmt::format("/api/agent/{}/chat/runs?limit=10", agent_id(i)));
    EXPECT_EQ(asked, want);
    // Lines from different agents are merged newest first. The failed reads become notes at the
    // end that name the agent and the reason.
    EXPECT_EQ(answer,
              "Recent runs on your 8 most recently active agents (run id · status · started · took · turns · tokens "
              "in/out · session), newest first:\n" +
                  [&] {
                      std::string lines;
                      for (int i : {1, 2, 4, 6, 7, 8})
                          lines += fmt::format("{} · completed · {}m ago · 800ms · 2 turns · 10/5 · session s1 · on a{} ({})\n",
                                               agent_id(i), i, i, agent_id(i));
                      return lines;
                  }() +
                  "(could not read a3's runs: HTTP 500: boom)\n(could not read a5's runs: HTTP 500: boom)");

    // The one agent has no last execution time. The answer must be the plain sentence, with no
    // note about the 404 this handler gives for other paths.
    s.server.set_handler([](const RecordedRequest& r) {
        if (r.target == "/api/agent/agents") return Response::json(200, "[" + agent_json(agent_id(1), "a1") + "]");
        return Response::text(404, "");
    });
    EXPECT_EQ(s.text("torvane.runs"), "None of your 1 agents has run anything yet.");
}

TEST(TorvaneReads, SessionsNewestFirstMarkingTheCallersOwn) {
    // Sessions sort by their last message, or by their start where there is none. new-0002 started
    // first of the three but had a message 60 s ago, so it leads; mid-0003 (30 min) and old-0001
    // (60 min) follow.
    std::vector<pt::TSession> three(3);
    three[0].session_id = "old-0001";
    three[0].started_at = ms_ago(3600);
    three[1].session_id = "new-0002";
    three[1].started_at = ms_ago(7200);
    three[1].last_message_at = ms_ago(60);
    // Blanks around an identity are trimmed before it is compared with the caller's, so this
    // session is marked as yours. The blank identity on the third one must not be.
    three[1].identity_id = " me ";
    three[1].is_active = true;
    three[1].last_run_status = "CANCELLED";
    three[1].title = "Plan";
    three[2].session_id = "mid-0003";
    three[2].started_at = ms_ago(1800);
    three[2].identity_id = "  ";
    three[2].summary = "a\nsummary";
    EXPECT_EQ(pt::render_sessions("L", {}, 10, {}, &torvane_test::fixed_now),
              "L has no sessions yet — torvane.ask starts one.");
    // The header counts all 3 sessions although the limit shows one, and the note accounts for the
    // other 2.
    EXPECT_EQ(pt::render_sessions("L", three, 1, {"me"}, &torvane_test::fixed_now),
              "3 sessions with L (session id · title · messages · last message), newest first — pass a session id to "
              "torvane.history or torvane.ask:\nnew-0002 · “Plan” · 0 messages · last 1m ago · yours · active · last run "
              "canceled\n(+2 more — raise `limit`)");
    // A line break in a summary is folded to a blank, so it cannot break the one-line layout under
    // its session.
    const std::string all = pt::render_sessions("L", three, 10, {"me"}, &torvane_test::fixed_now);
    EXPECT_NE(all.find("\nmid-0003 · (untitled) · 0 messages · last 30m ago\n   a summary\nold-0001"), std::string::npos)
        << all;

    // Runs over the hub because that route supplies the caller's identity. The agent is given by
    // id, so the first request already goes to its sessions and no agent list is read.
    Service hub;
    hub.own.reset();
    hub.server.enqueue(Response::json(200, fmt::format(R"([{{"sessionId":"own-0001","identityId":"{}"}}])",
                                                       plugins_test::kUserId)));
    const std::string id = agent_id(4);
    EXPECT_NE(hub.text("torvane.sessions", "{\"agent\":\"" + id + "\"}").find("own-0001 · (untitled) · 0 messages"),
              std::string::npos);
    // The single queued reply was used up by the call above, so this one must report that nothing
    // was found.
    EXPECT_NE(hub.text("torvane.sessions", "{\"agent\":\"" + id + "\"}").find("not found"), std::string::npos);
    EXPECT_EQ(hub.targets().front(), "/torvane/api/agent/agents/" + id + "/sessions");
}

TEST(TorvaneReads, HistoryShowsTheNewestMessagesWithinItsBudget) {
    std::vector<pt::TMessage> messages(3);
    messages[0] = {"user", "hello", ms_ago(300), false, "ann", std::nullopt, {}};
    // The encrypted flag hides the text, so secret must not appear. Tools are still listed in
    // order of first use with repeats counted, and the assistant role is shown under the agent's
    // label.
    messages[1] = {"ASSISTANT", "secret", ms_ago(200), true, std::nullopt, std::nullopt, {{"a"}, {"b"}, {"a"}, {"c"}}};
    // A sender name is shown for a user message but not for a system one: x does not appear in the
    // expected line.
    messages[2] = {"SYSTEM", "note", ms_ago(100), false, "x", "", {}};
    EXPECT_EQ(pt::render_history("L", "s-1", messages, 10, &torvane_test::fixed_now),
              "The last 3 messages in session s-1 with L, oldest first:\n[5m ago] user (ann): hello\n"
              "[3m ago] L: (encrypted — read it in torvane)\n   (tools: a ×2, b, c)\n[1m ago] system: note");
    EXPECT_EQ(pt::render_history("L", "s-1", {}, 10, &torvane_test::fixed_now),
              "No messages in session s-1 with L — is it the right session? torvane.sessions lists them.");

    // Fifty messages of 400 bytes are far over the budget. Times rise with the index, so the last
    // entries are the newest and the older ones are the ones to drop.
    std::vector<pt::TMessage> fifty;
    for (int i = 0; i < 50; ++i)
        fifty.push_back({"user", std::string(400, static_cast<char>('a' + i % 26)), ms_ago(1000 - i), false, {}, {}, {}});
    const std::string answer = pt::render_history("L", "s-1", fifty, 50, &torvane_test::fixed_now);
    const std::size_t first_line = answer.find("\n[");
    ASSERT_NE(first_line, std::string::npos);
    // Measured from the first message line on, so the header and the note about cut messages do
    // not count here.
    EXPECT_LT(answer.size() - first_line, 3'560u);
    // These messages show no tools, so each takes one line. One more newline comes before the note
    // about older messages, hence the minus one; 30 shown would mean 31 newlines and 20 cut.
    const auto shown = std::count(answer.begin(), answer.end(), '\n') - 1;
    EXPECT_TRUE(answer.starts_with(fmt::format("The last {} messages in session s-1 with L, oldest first:\n(+{} older "
                                               "cut for length — a smaller `limit` gives each message more room)",
                                               shown, 50 - shown)))
        << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with("…")) << "each message is clipped to its share";

    Service s;
    s.server.enqueue(Response::json(200, "[]"));
    const std::string id = agent_id(2);
    // A limit of 0 is raised to 1 in the request. The agent was given by id, so it is not looked
    // up, and the answer names it by that id.
    EXPECT_TRUE(s.text("torvane.history", "{\"agent\":\"" + id + "\",\"session\":\"s-123456\",\"limit\":0}")
                    .starts_with("No messages in session s-123456 with agent " + id));
    EXPECT_EQ(s.targets(), std::vector<std::string>{"/api/agent/" + id + "/chat/history?sessionId=s-123456&limit=1"});
}

TEST(TorvaneReads, KnowledgePicksAStoreByNameAndShowsScoredPassages) {
    Service s;
    // The first name ends in a blank, which must neither stop a match nor show up in the error
    // texts below.
    const std::string stores = fmt::format(R"([{{"id":"{}","name":"Runbooks "}},{{"id":"{}","name":"Runbooks archive"}}])",
                                           agent_id(1), agent_id(2));
    std::string listed = stores;
    s.server.set_handler([&](const RecordedRequest& r) {
        if (r.target == "/api/knowledge/stores") return Response::json(200, listed);
        // The score is rounded to two places, 0.876 to 0.88, and the blanks around the passage are
        // trimmed.
        return Response::json(200, R"({"hits":[{"storeName":"S","title":"T","score":0.876,"position":3,"positionOf":12,)"
                                   R"("content":" passage "}],"storesSearched":["S"],"executionTimeMs":7})");
    });
    EXPECT_EQ(s.text("torvane.knowledge", R"({"query":"q"})"),
              "1 passages for “q” from S (7 ms), best first:\n1. [S] T (3 of 12) · score 0.88\npassage");
    // Without a limit 6 is sent, and without a store the storeIds key is left out altogether.
    EXPECT_EQ(s.server.requests().back().body, R"({"graphEnrich":false,"limit":6,"query":"q"})");
    EXPECT_EQ(s.server.requests().back().method, "POST");
    EXPECT_EQ(s.server.requests().back().header("content-type"), "application/json");
    // Both names contain runbooks, but a whole-name match wins, so store 1 is used. No store is
    // named just archive, yet one name contains it, which is enough to pick store 2.
    for (auto [store, id] : {std::pair{"runbooks", 1}, {"archive", 2}}) {
        (void)s.call("torvane.knowledge", fmt::format(R"({{"query":"q","store":"{}","limit":2}})", store));
        EXPECT_EQ(s.server.requests().back().body,
                  fmt::format(R"({{"graphEnrich":false,"limit":2,"query":"q","storeIds":["{}"]}})", agent_id(id)))
            << store;
    }
    // A part that fits two stores is refused instead of searching both or taking the first.
    EXPECT_EQ(s.text("torvane.knowledge", R"({"query":"q","store":"run"})"),
              "ERROR: `run` matches 2 stores — name one: Runbooks, Runbooks archive");
    EXPECT_EQ(s.text("torvane.knowledge", R"({"query":"q","store":"wiki"})"),
              "ERROR: no knowledge store named `wiki` — you can read: Runbooks, Runbooks archive");
    // The handler reads this by reference, so the next call sees no stores and gets its own
    // sentence, not an empty list of choices.
    listed = "[]";
    EXPECT_EQ(s.text("torvane.knowledge", R"({"query":"q","store":"run"})"),
              "ERROR: you can read no knowledge stores on this Meridel");
    const std::size_t before = s.server.requests().size();
    (void)s.call("torvane.knowledge", R"({"query":"q","store":"0F3C2A9E-5B7D-4C1E-9A2B-6D8E4F1A7C30"})");
    // Exactly one more request means the search went out without reading the stores. The id is
    // sent in lower case although it was typed in upper case.
    ASSERT_EQ(s.server.requests().size(), before + 1) << "a store id needs no store list";
    EXPECT_NE(s.server.requests().back().body.find(R"("storeIds":["0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30"])"),
              std::string::npos);

    // A redirected search is not sent on: its 3xx is the answer.
    const std::size_t sent = s.server.requests().size();
    // The queued reply has to be the one served here, ahead of the handler set above. Following
    // the redirect would add a second request, which the count below rules out.
    s.server.enqueue(Response::text(307, "").with_header("location", s.server.base_url() + "/elsewhere"));
    EXPECT_EQ(s.text("torvane.knowledge", R"({"query":"q"})"), "ERROR: HTTP 307");
    EXPECT_EQ(s.server.requests().size(), sent + 1);

    pt::TSearch none;
    EXPECT_EQ(pt::knowledge_answer("q", none, 6), "No passages for “q” in your stores — try other words, or leave out `store`.");
    pt::TSearch six;
    // Six passages of 2,000 bytes cannot all fit, so each must be cut to an equal share. The empty
    // title of the first has to show as untitled.
    for (int i = 0; i < 6; ++i) six.hits.push_back({"S", std::string(2'000, 'p'), 0, std::nullopt, "guide", {}, {}, {}});
    six.hits[0].title = "";
    const std::string answer = pt::knowledge_answer("q", six, 6);
    EXPECT_NE(answer.find("1. [S] untitled · score 0.00\n"), std::string::npos);
    EXPECT_NE(answer.find("2. [S] guide · score 0.00\n"), std::string::npos);
    const std::string header = "6 passages for “q” from your stores (0 ms), best first:";
    // The budget left after the header is split six ways, less 120 bytes for each passage's
    // heading. The header is 59 bytes, since a curly quote takes 3, so this is 3,741 / 6 = 623,
    // less 120, which gives 503.
    const std::size_t excerpt = (3'800 - header.size()) / 6 - 120;
    EXPECT_NE(answer.find("\n" + std::string(excerpt, 'p') + "…"), std::string::npos) << excerpt;
}

} // namespace
