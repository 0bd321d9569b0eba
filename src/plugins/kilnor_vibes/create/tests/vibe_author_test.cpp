/*
 * Asks kilnor.vibe_author against a fake forge and checks both the answer text and the requests
 * that arrived. Replies are queued in the order the verb asks for them: the branches when no
 * `base` is given, then the repository's agent, the new vibe and the launch. A lone `vibe` id goes
 * straight to the launch. A change in that request order means changing the queues too, or a reply
 * answers the wrong question. The recorded targets show how far a call got before it stopped.
 */
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;

namespace {

constexpr const char* kArmedId = "2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f";
const std::string kArmedVibe = std::string(R"({"id":")") + kArmedId + R"(","sourceBranch":"agent/cache"})";

// Counts pieces, not bytes: 8,001 times "é" is 16,002 bytes, which lets the length tests tell a
// character limit from a byte limit.
std::string author_repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Parses the body and writes it again, so the comparison does not hang on how the client spaced
// its JSON. A body that does not parse comes back with a marker and shows up in the failed
// comparison.
std::string author_body(const testing_support::RecordedRequest& request) {
    auto value = base::json::parse(request.body);
    return value ? base::json::write(*value) : "UNREADABLE: " + request.body;
}

std::string armed_text(const Forge& forge, const std::string& who, const std::string& base = "main") {
    return "armed vibe " + std::string(kArmedId) + " on o/n (DRAFT, branch agent/cache from " + base + ") for " + who +
           "\n" + forge.server.base_url() + "/kilnor/repositories/o/n/vibes/" + kArmedId;
}

std::string retry() { return std::string(" — retry with kilnor.vibe_author {\"vibe\": \"") + kArmedId + "\"}"; }

} // namespace

TEST(KilnorVibeAuthorVerb, AVibeAloneIsLaunchedAgainWithoutAskingForTheAgent) {
    struct Case {
        std::string args;
        std::string dispatch; // the launch reply, or "" when nothing may be sent
        std::string answer;
    };
    const std::string id = kArmedId;
    // The first id is given in upper case but expected in lower case, in the answer and in the
    // launch path, and the `intent` and `repo` beside it cause no request. Its blank `detail` adds
    // nothing to the answer. In the second case `denied` outweighs `dispatched`: both true is
    // still a failure.
    for (const Case& c : std::vector<Case>{
             {R"({"vibe":"2C3D4E5F-6A7B-4C8D-9E0F-1A2B3C4D5E6F","intent":"ignored","repo":"o/n"})",
              R"({"dispatched":true,"denied":false,"instanceId":"i1","detail":"  "})",
              "vibe " + id + "'s agent is running (run i1)\nvibe " + id + " — follow it with kilnor.vibe_sessions"},
             {R"({"vibe":")" + id + R"("})", R"({"dispatched":true,"denied":true})",
              "FAILED: vibe " + id + "'s agent did not start: torvane refused the dispatch"},
             {R"({"vibe":")" + id + R"("})", R"({"dispatched":false,"denied":false})",
              "FAILED: vibe " + id + "'s agent did not start"},
             {R"({"vibe":"x"})", "", "FAILED: `vibe` must be a UUID (8-4-4-4-12 hex), got `x`"},
         }) {
        Forge forge;
        if (!c.dispatch.empty()) forge.server.enqueue(Response::json(200, c.dispatch));
        const std::string answer = said(forge.ask("kilnor.vibe_author", c.args));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(forge.targets(), c.dispatch.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"/kilnor/api/vibes/" + id + "/launch"});
    }
}

TEST(KilnorVibeAuthorVerb, ArmsADraftForTheRepositorysAgentAndLaunchesIt) {
    Forge forge;
    // An empty default branch falls back to `main`, even with an empty branch list; the armed text
    // and `baseRef` below both show it.
    forge.server.enqueue(Response::json(200, R"({"defaultBranch":"","branches":[]})"));
    forge.server.enqueue(Response::json(200, R"({"agentRef":"urn:agent:wren","agentDisplayName":"Wren\u001b[31m"})"));
    forge.server.enqueue(Response::json(200, kArmedVibe));
    forge.server.enqueue(Response::json(200, R"({"dispatched":true,"instanceId":"run-7"})"));
    // Exactly at the limit: 8,000 characters of three bytes each, 24,000 bytes, must pass. The
    // blanks around them are trimmed, and a null `vibe` counts as not given, so this call creates
    // a vibe.
    const std::string intent = author_repeat("意", 8'000);
    EXPECT_EQ(said(forge.ask("kilnor.vibe_author", R"({"intent":"  )" + intent + R"(  ","repo":"o/n","vibe":null})")),
              armed_text(forge, "Wren") + "\nWren is running (run run-7) — follow it with kilnor.vibe_sessions "
                                          "{\"vibe\": \"" + kArmedId + "\"}");
    const auto requests = forge.server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/kilnor/api/git/o/n/refs");
    EXPECT_EQ(requests[1].target, "/kilnor/api/repositories/o/n/agent");
    EXPECT_EQ(requests[2].target, "/kilnor/api/repositories/o/n/vibes/author");
    // The agent's name goes back to the forge as it came, escape sequence included, while the
    // answer above shows a plain `Wren`.
    EXPECT_EQ(author_body(requests[2]), R"({"intentText":")" + intent +
                                            R"(","baseRef":"main","agentRef":"urn:agent:wren",)"
                                            R"("agentDisplayName":"Wren\u001b[31m"})");
    EXPECT_EQ(requests[3].target, std::string("/kilnor/api/vibes/") + kArmedId + "/launch");
}

TEST(KilnorVibeAuthorVerb, SaysWhatExistsWhenTheAgentDoesNotStart) {
    struct Case {
        std::string launch; // JSON reply, or "500" for a failed call, or "" for none
        std::string extra;  // more arguments
        std::string answer; // after the armed text
    };
    for (const Case& c : std::vector<Case>{
             {R"({"dispatched":false,"denied":true})", "",
              "\nbut the repository agent did not start: torvane refused the dispatch" + retry()},
             {R"({"dispatched":true,"denied":true,"detail":"budget spent"})", "",
              "\nbut the repository agent did not start: budget spent" + retry()},
             {"500", "",
              std::string("\nbut launching its agent failed: HTTP 500: boom — the server may still have done it; "
                          "check before trying again") +
                  retry()},
             {"", R"(,"launch":"FALSE")",
              std::string("\nnot launched — kilnor.vibe_author {\"vibe\": \"") + kArmedId + "\"} starts the agent"},
         }) {
        Forge forge;
        // `base` is given, so no branch list is read and the first reply is the agent's.
        // `refs/heads/dev` is shortened to `dev` in the text and in the body.
        forge.server.enqueue(Response::json(200, R"({"agentRef":"urn:agent:a"})"));
        forge.server.enqueue(Response::json(200, kArmedVibe));
        if (c.launch == "500")
            forge.server.enqueue(Response::json(500, R"({"message":"boom"})"));
        else if (!c.launch.empty())
            forge.server.enqueue(Response::json(200, c.launch));
        const auto answer =
            forge.ask("kilnor.vibe_author", R"({"intent":"cache it","repo":"o/n","base":"refs/heads/dev")" + c.extra + "}");
        const std::string text = armed_text(forge, "the repository agent", "dev") + c.answer;
        // Once the vibe exists, a launch that goes wrong is a failure that still carries the armed
        // text and the way to retry. `launch` set to false, here as the string FALSE, is a success
        // and leaves two requests instead of three.
        EXPECT_EQ(said(answer), c.launch.empty() ? text : "FAILED: " + text);
        const auto requests = forge.server.requests();
        ASSERT_EQ(requests.size(), c.launch.empty() ? 2u : 3u) << c.launch;
        EXPECT_EQ(author_body(requests[1]),
                  R"({"intentText":"cache it","baseRef":"dev","agentRef":"urn:agent:a","agentDisplayName":null})");
    }
}

TEST(KilnorVibeAuthorVerb, RefusesBeforeAnyRequestOrCreatesNothingWithoutAnAgent) {
    struct Case {
        std::string args;
        std::string answer;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"intent":")" + author_repeat("é", 8'001) + R"(","repo":"o/n"})",
              "`intent` is longer than 8,000 characters"},
             {R"({"intent":"x","repo":"o/n","base":"a..b"})", "`base` is not a valid branch name: `a..b`"},
             {R"({"intent":"x","repo":"o/n","launch":"later"})", "`launch` must be true or false, got `later`"},
             {R"({"intent":"x"})",
              "no `repo` given and no working directory to infer it from — pass `repo` as owner/name"},
         }) {
        Forge forge;
        EXPECT_EQ(said(forge.ask("kilnor.vibe_author", c.args)), "FAILED: " + c.answer);
        EXPECT_TRUE(forge.server.requests().empty()) << c.args.substr(0, 60);
    }
    Forge forge;
    // A blank `agentRef` counts as no agent even with a display name beside it, and the call ends
    // after that one request, before a vibe is created.
    forge.server.enqueue(Response::json(200, R"({"agentRef":"  ","agentDisplayName":"Nobody"})"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_author", R"({"intent":"x","repo":"o/n","base":"main"})")),
              "FAILED: kilnor did not name a repository agent for o/n");
    EXPECT_EQ(forge.targets(), std::vector<std::string>{"/kilnor/api/repositories/o/n/agent"});
}
