/*
 * Drives the verb that applies or dismisses the Quorvel's suggested fixes against a scripted
 * forge. Bad arguments must be refused with no request made. Applying sends the ids together in
 * one POST, while dismissing sends one POST per fix and carries on after a failure. The tests
 * compare the answer's exact text and, where requests go out, what the forge received.
 */
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;

namespace {

constexpr const char* kFixesVibe = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";
constexpr const char* kFixOne = "11111111-2222-4333-8444-555555555555";
constexpr const char* kFixTwo = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr const char* kFixThree = "99999999-8888-4777-8666-555555555555";

// Puts a comma before `rest`, so `rest` can't be empty; the case with no action builds its JSON by
// hand for that reason.
std::string fixes_args(const std::string& rest) { return std::string(R"({"vibe":")") + kFixesVibe + "\"," + rest + "}"; }

std::string fixes_path(const std::string& tail) { return std::string("/kilnor/api/vibes/") + kFixesVibe + tail; }

// The cast to unsigned char is needed because `toupper` is undefined for negative char values.
std::string fixes_upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TEST(KilnorQuorvelFixesVerb, RefusesBadArgumentsBeforeAnyRequest) {
    std::string many = "[";
    // Fifty-one entries with a bad id at index 3: the refusal names the count, which shows that
    // the size is checked before the ids.
    for (int i = 0; i < 51; ++i) many += (i ? R"(,")" : R"(")") + std::string(i == 3 ? "nope" : kFixOne) + "\"";
    many += "]";
    // Cutting at the last comma drops one entry. The fifty left pass the size check, so now the
    // bad id is what gets refused.
    std::string fifty_ok = many.substr(0, many.rfind(',')) + "]";
    // One character short of a UUID, to show that a near miss is refused too.
    const std::string short_id = std::string(kFixOne).substr(1);
    struct Case {
        std::string args;
        std::string refusal;
    };
    // ` DISMISS ` gets as far as the check on `fixes`, so the action is trimmed and its case
    // ignored. A string of commas and blanks counts as no fixes at all. Dismissing needs ids,
    // whereas applying without them is allowed, as the next test shows.
    const std::vector<Case> cases{
        {fixes_args(R"("action":" DISMISS ")"), "`fixes` is required to dismiss — the fix ids kilnor.quorvel lists"},
        {fixes_args(R"("action":"dismiss","fixes":" , ,")"),
         "`fixes` is required to dismiss — the fix ids kilnor.quorvel lists"},
        {fixes_args(R"("action":"undo")"), "`action` must be one of apply, dismiss, got `undo`"},
        {std::string(R"({"vibe":")") + kFixesVibe + "\"}", "missing `action` (one of apply, dismiss)"},
        {fixes_args(R"("action":"apply","fixes":)" + many), "`fixes` has 51 entries — 50 at most"},
        {fixes_args(R"("action":"apply","fixes":[")" + short_id + "\"]"),
         "`fixes` must be a list of UUIDs, got `" + short_id + "`"},
        {fixes_args(R"("action":"apply","fixes":3)"), "`fixes` must be a list of strings, got a number"},
        {fixes_args(R"("action":"dismiss","fixes":)" + fifty_ok), "`fixes` must be a list of UUIDs, got `nope`"},
    };
    for (const auto& c : cases) {
        Forge forge;
        EXPECT_EQ(said(forge.ask("kilnor.quorvel_fixes", c.args)), "FAILED: " + c.refusal) << c.args;
        EXPECT_TRUE(forge.targets().empty()) << c.args;
    }
}

TEST(KilnorQuorvelFixesVerb, AppliesInOneRequestAndReportsTheForgesAnswer) {
    struct Case {
        std::string fixes;
        std::string sent;
        std::string reply;
        std::string answer;
    };
    std::string stale;
    // Twelve stale ids, of which the answer lists the first ten, s0 to s9.
    for (int i = 0; i < 12; ++i) stale += (i ? "," : "") + std::string("\"s") + std::to_string(i) + "\"";
    // With no `fixes`, an empty id list is sent. Ids given as one comma-separated string in upper
    // case go out in lower case and in the order given. The commit is cut to eight characters, and
    // a reply of `{}` counts as 0 applied, not as an error.
    const std::vector<Case> cases{
        {"", R"({"fixIds":[]})", R"({"applied":["a","b"],"commitSha":"0123abcd4567ef89"})",
         std::string("vibe ") + kFixesVibe + ": 2 applied in commit 0123abcd on the vibe's branch"},
        {R"(,"fixes":")" + fixes_upper(kFixTwo) + ", " + fixes_upper(kFixOne) + "\"",
         std::string(R"({"fixIds":[")") + kFixTwo + R"(",")" + kFixOne + "\"]}", "{}",
         std::string("vibe ") + kFixesVibe + ": 0 applied"},
        {"", R"({"fixIds":[]})",
         R"({"message":" moved\n on ","stale":[)" + stale + R"(],"failed":[{"fixId":"f1","reason":"did not apply"}]})",
         std::string("vibe ") + kFixesVibe +
             ": 0 applied — moved on\nstale (the code moved under them): s0, s1, s2, s3, s4, s5, s6, s7, s8, s9\n"
             "failed f1: did not apply"},
    };
    for (const auto& c : cases) {
        Forge forge;
        forge.server.enqueue(Response::json(200, c.reply));
        EXPECT_EQ(said(forge.ask("kilnor.quorvel_fixes", fixes_args(R"("action":"Apply")" + c.fixes))), c.answer);
        const auto sent = forge.server.requests();
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, fixes_path("/fixes/apply"));
        // Both sides are parsed, so spacing in the body doesn't matter.
        EXPECT_EQ(base::json::parse(sent[0].body), base::json::parse(c.sent));
    }

    // The forge may have committed the fixes even though it said nothing.
    Forge forge;
    // A 200 without a body is reported as a failure, but the text warns against blindly repeating
    // a request that may have worked.
    forge.server.enqueue(Response::json(200, ""));
    EXPECT_EQ(said(forge.ask("kilnor.quorvel_fixes", fixes_args(R"("action":"apply")"))),
              "FAILED: kilnor answered with an empty body — the server may still have done it; check before "
              "trying again");
}

TEST(KilnorQuorvelFixesVerb, DismissesOneByOneAndGoesOnPastAFailure) {
    Forge forge;
    forge.server.enqueue(Response::json(200, std::string(R"({"id":")") + kFixOne + R"(","status":"DISMISSED"})"));
    // The 404 sits in the middle so that the third dismissal can only succeed if the loop goes on.
    forge.server.enqueue(Response::json(404, ""));
    forge.server.enqueue(Response::json(200, std::string(R"({"id":")") + kFixThree + R"(","status":"DISMISSED"})"));
    const auto answer = said(forge.ask(
        "kilnor.quorvel_fixes", fixes_args(std::string(R"("action":"dismiss","fixes":[")") + kFixOne + R"(",")" +
                                           kFixTwo + R"(",")" + kFixThree + "\"]")));
    EXPECT_EQ(answer, std::string("dismissing 3 fix(es) on vibe ") + kFixesVibe + ":\n- " + kFixOne +
                          " dismissed (DISMISSED)\n- " + kFixTwo + " not dismissed: fix " + kFixTwo +
                          " was not found, or you have no access to it (HTTP 404)\n- " + kFixThree +
                          " dismissed (DISMISSED)");
    const auto sent = forge.server.requests();
    ASSERT_EQ(sent.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].method, "POST");
        // These POSTs carry no content type, unlike a request with a JSON body.
        EXPECT_EQ(sent[i].header("content-type"), std::nullopt);
    }
    // The last target holds the third id, so the fixes are sent in the order the caller listed
    // them.
    EXPECT_EQ(sent[2].target, fixes_path(std::string("/fixes/") + kFixThree + "/dismiss"));
}
