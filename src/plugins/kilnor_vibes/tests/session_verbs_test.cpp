#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;

namespace {

constexpr const char* kRunsVibeId = "5d6e7f80-1a2b-4c3d-8e4f-5a6b7c8d9e0f";

std::string sessions_args() { return std::string(R"({"vibe":")") + kRunsVibeId + R"("})"; }

} // namespace

TEST(KilnorVibeSessionsVerb, ListsRunsInReplyOrderWithTokenCountsAndCountsTheRest) {
    // A list that did not come is no list: only `[]` says no agent has run.
    for (const std::string empty : {"", "  \n", "null", "[]"}) {
        Forge forge;
        forge.server.enqueue(Response::json(200, empty));
        EXPECT_EQ(said(forge.ask("kilnor.vibe_sessions", sessions_args())),
                  empty == "[]" ? std::string("vibe ") + kRunsVibeId + ": no agent has run on it"
                                : std::string("FAILED: the service answered something tallowin does not understand for this call: it is empty"))
            << empty;
        EXPECT_EQ(forge.targets(), (std::vector<std::string>{std::string("/kilnor/api/vibes/") + kRunsVibeId + "/sessions"}));
    }
    Forge forge;
    forge.server.enqueue(Response::json(
        200, R"([{"id":"s1"},{"id":"s2","agentDisplayName":"Wren","status":"done","startedAt":"2026-01-02T02:04:05Z",)"
             R"("endedAt":"2026-01-02T03:00:05Z","messageCount":4,"tokenUsage":1000000,"lastSummary":"all\n good"},)"
             R"({"id":"s3","tokenUsage":999},{"id":"s4","tokenUsage":-1000})" +
                 std::string(R"(,{"id":"x"},{"id":"x"},{"id":"x"},{"id":"x"},{"id":"x"},{"id":"x"},{"id":"x"},{"id":"x"},{"id":"x"}])")));
    const auto text = said(forge.ask("kilnor.vibe_sessions", sessions_args()));
    EXPECT_TRUE(text.starts_with(std::string("agent runs on vibe ") + kRunsVibeId +
                                 " (session · agent · status · started · messages · tokens):\n"
                                 "- s1 · agent ·  · ? · 0 msgs · 0 tokens\n"
                                 "- s2 · Wren · done · 1h ago, ended 4m ago · 4 msgs · 1.0M tokens — all good\n"
                                 "- s3 · agent ·  · ? · 0 msgs · 999 tokens\n"
                                 "- s4 · agent ·  · ? · 0 msgs · -1k tokens\n"))
        << text;
    EXPECT_EQ(vibes_test::lines_starting(text, "- "), 12u);
    EXPECT_TRUE(text.ends_with("\n  (+1 more)")) << text;

    forge.server.enqueue(Response::json(200, R"([{"id":"s1","messageCount":3.5}])"));
    EXPECT_TRUE(forge.ask("kilnor.vibe_sessions", sessions_args()).error().find("does not understand for this call") != std::string::npos);
    forge.server.enqueue(Response::json(404, ""));
    EXPECT_EQ(forge.ask("kilnor.vibe_sessions", sessions_args()).error(),
              std::string("vibe ") + kRunsVibeId + " was not found, or you have no access to it (HTTP 404)");
}

TEST(KilnorVibeConflictsVerb, SaysWhetherItMergesCleanlyAndListsConflictingFiles) {
    Forge forge;
    forge.server.enqueue(Response::json(
        200, R"({"hasConflicts":false,"sourceBranch":"feat","targetBranch":"main","files":[{"path":"a"}],)"
             R"("resolutionStatus":"none","resolutionNotes":"   "})"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_conflicts", sessions_args())),
              std::string("vibe ") + kRunsVibeId + ": no conflicts — feat merges cleanly into main (resolution: none)");

    std::string files;
    for (int i = 0; i < 30; ++i)
        files += (i ? "," : "") + std::string(R"({"path":"f)") + std::to_string(i) + R"(")" +
                 (i == 0 ? R"(,"binary":true,"truncated":true)" : "") + "}";
    forge.server.enqueue(Response::json(200, R"({"hasConflicts":true,"sourceBranch":"feat","targetBranch":"main",)"
                                             R"("resolutionStatus":"failed","resolutionNotes":"gave up",)"
                                             R"("resolutionAgent":"Wren","files":[)" + files + "]}"));
    const auto text = said(forge.ask("kilnor.vibe_conflicts", sessions_args()));
    EXPECT_TRUE(text.starts_with(std::string("vibe ") + kRunsVibeId +
                                 ": feat conflicts with main in 30 file(s); resolution: failed\nfiles:\n"
                                 "- f0 (binary) (truncated)\n- f1\n"))
        << text;
    EXPECT_EQ(vibes_test::lines_starting(text, "- f"), 25u);
    EXPECT_TRUE(text.ends_with("- f24\n  (+5 more)\nresolution notes by Wren: gave up\n"
                               "kilnor.vibe_resolve_conflicts dispatches an agent to resolve them"))
        << text;

    forge.server.enqueue(Response::json(200, "null"));
    EXPECT_EQ(forge.ask("kilnor.vibe_conflicts", sessions_args()).error(), "kilnor answered with an empty body");

    // A report says nothing without its answer: no shape without one reads as "no conflicts".
    const std::string not_understood = "the service answered something tallowin does not understand for this call: ";
    struct Case {
        std::string body;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {"{}", not_understood + "it has no `hasConflicts`"},
             {R"({"message":"vibe not found","status":404})", not_understood + "it has no `hasConflicts`"},
             {R"({"error":{"code":"E1"}})", not_understood + "it has no `hasConflicts`"},
             {R"({"hasConflicts":false})", not_understood + "it has no `sourceBranch`"},
             {R"({"hasConflicts":false,"sourceBranch":"","targetBranch":"main"})", not_understood + "it has no `sourceBranch`"},
             {R"({"hasConflicts":true,"sourceBranch":"feat","targetBranch":"  "})", not_understood + "it has no `targetBranch`"},
             {R"([{"hasConflicts":false}])", ""},
         }) {
        forge.server.enqueue(Response::json(200, c.body));
        const auto answer = forge.ask("kilnor.vibe_conflicts", sessions_args());
        ASSERT_FALSE(answer) << c.body << ": " << *answer;
        if (!c.said.empty()) {
            EXPECT_EQ(answer.error(), c.said) << c.body;
        }
        EXPECT_EQ(answer.error().find("merges cleanly"), std::string::npos) << c.body;
    }
    // A status the forge did not give is left out, not shown empty.
    forge.server.enqueue(Response::json(200, R"({"hasConflicts":false,"sourceBranch":"feat","targetBranch":"main"})"));
    EXPECT_EQ(said(forge.ask("kilnor.vibe_conflicts", sessions_args())),
              std::string("vibe ") + kRunsVibeId + ": no conflicts — feat merges cleanly into main");
}
