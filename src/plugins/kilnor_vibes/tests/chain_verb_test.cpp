/*
 * Checks the verb that creates, applies and cancels vibe chains, from the arguments given to the
 * request sent and the sentence returned. Each case gets a Forge of its own, queues one reply,
 * asks the verb, and compares the answer before looking at what the server received. The
 * chain_record and chain_text helpers are a pair, one the forge's JSON and the other the text it
 * must turn into, so a change to either needs the same change in the other. A case whose expected
 * body or target is empty must have sent nothing.
 */
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include "base/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using vibes_test::Forge;
using vibes_test::Response;
using vibes_test::said;
using vibes_test::sent_body;

namespace {

constexpr const char* kDraftChainId = "d1c2b3a4-0000-4000-8000-00000000c4a1";
constexpr const char* kChainVibeA = "aaaaaaaa-1111-4111-8111-000000000001";
constexpr const char* kChainVibeB = "bbbbbbbb-2222-4222-8222-000000000002";

// The status is the only part that varies. The single step holds vibe A whatever the case sent, so
// the expected text follows the reply and not the arguments.
std::string chain_record(const std::string& status) {
    return std::string(R"({"id":")") + kDraftChainId + R"(","title":"Ship both","status":")" + status +
           R"(","createdBy":"ann","createdAt":"2026-01-02T03:00:05Z","steps":[{"position":1,"vibeId":")" +
           kChainVibeA + R"(","repositorySlug":"o/a","vibeTitle":"A","vibeStatus":"OPEN","status":"PENDING"}]})";
}

// The `4m ago` is counted from the record's createdAt by the fixture's clock, so the three have to
// change together.
std::string chain_text(const std::string& status) {
    return std::string("chain ") + kDraftChainId + " — \"Ship both\" · " + status + " · by ann 4m ago\n  1. vibe " +
           kChainVibeA + " · o/a · \"A\" (vibe OPEN) — step PENDING";
}

// `count` distinct vibe ids as a JSON list.
std::string chain_id_list(int count) {
    // Padding the number to twelve digits keeps each entry a well-formed UUID: 7 ends in
    // 000000000007. The ids therefore pass the format check, and a long list is refused for its
    // length alone.
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += fmt::format("{}\"cccccccc-0000-4000-8000-{:012}\"", i ? "," : "", i);
    return out + "]";
}

} // namespace

// The accepted cases show that `vibes` may be a comma-separated string or a list, that B before A
// stays in that order, and that `chain` is ignored when creating. The limits are tested from both
// sides: 300 characters and 30 ids pass, 301 and 31 do not.
TEST(KilnorVibeChainVerb, CreatesADraftFromTheVibesInTheOrderGivenAndRefusesBadListsBeforeSending) {
    struct Case {
        std::string args;
        std::string body; // compact JSON sent, or empty for no request
        std::string answer;
    };
    const std::string created = std::string("created vibe chain ") + kDraftChainId +
                                " (DRAFT) — kilnor.vibe_chain {\"action\": \"apply\", \"chain\": \"" + kDraftChainId +
                                "\"} starts merging\n" + chain_text("DRAFT");
    // Given in capitals and expected in small letters in the body, which shows that ids are
    // normalized before sending.
    const std::string upper_b = "BBBBBBBB-2222-4222-8222-000000000002";
    const std::string title_300(300, 't');
    for (const Case& c : std::vector<Case>{
             {std::string(R"({"action":" Create ","title":" Ship both ","vibes":")") + kChainVibeB + ", " + kChainVibeA +
                  R"("})",
              std::string(R"({"title":"Ship both","vibeIds":[")") + kChainVibeB + R"(",")" + kChainVibeA + R"("]})",
              created},
             {std::string(R"({"action":"create","title":"t","chain":"not read","vibes":[")") + upper_b + R"("]})",
              std::string(R"({"title":"t","vibeIds":[")") + kChainVibeB + R"("]})", created},
             {R"({"action":"create","title":")" + title_300 + R"(","vibes":)" + chain_id_list(30) + "}",
              R"({"title":")" + title_300 + R"(","vibeIds":)" + chain_id_list(30) + "}", created},
             {R"({"action":"create","title":"t","vibes":)" + chain_id_list(31) + "}", "",
              "FAILED: `vibes` has 31 entries — 30 at most"},
             {R"({"action":"create","title":"t","vibes":[]})", "",
              "FAILED: missing `vibes` — the vibe ids to merge, in order"},
             {R"({"action":"create","title":"t"})", "", "FAILED: missing `vibes` — the vibe ids to merge, in order"},
             {R"({"action":"create","title":"t","vibes":["x"]})", "",
              "FAILED: `vibes` must be a list of UUIDs, got `x`"},
             {R"({"action":"create","title":")" + std::string(301, 't') + R"(","vibes":)" + chain_id_list(1) + "}", "",
              "FAILED: `title` is longer than 300 characters"},
             {R"({"action":"create","title":"  ","vibes":)" + chain_id_list(1) + "}", "", "FAILED: `title` is empty"},
             {R"({"title":"t"})", "", "FAILED: missing `action` (one of create, apply, cancel)"},
         }) {
        Forge forge;
        // Queued even for cases that must send nothing, so a request sent by mistake gets a normal
        // reply and is caught by the check on the request list.
        forge.server.enqueue(Response::json(200, chain_record("DRAFT")));
        EXPECT_EQ(said(forge.ask("kilnor.vibe_chain", c.args)), c.answer) << c.args.substr(0, 90);
        // An empty body in the table means refused before sending, so the request checks below do
        // not apply.
        if (c.body.empty()) {
            EXPECT_TRUE(forge.server.requests().empty()) << c.args.substr(0, 90);
            continue;
        }
        const auto request = forge.only_request();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/kilnor/api/vibe-chains");
        EXPECT_EQ(sent_body(request), c.body);
    }
}

// Keys that belong to another action are ignored: apply carries a title and a malformed `vibes`
// and still goes through. The action is matched in any case, and a chain id in capitals goes into
// the address in small letters.
TEST(KilnorVibeChainVerb, AppliesOrCancelsTheNamedChainWithoutABody) {
    struct Case {
        std::string args;
        std::string target; // empty: nothing sent
        std::string answer;
    };
    const std::string chain = kDraftChainId;
    for (const Case& c : std::vector<Case>{
             {R"({"action":"apply","title":"ignored","vibes":"x","chain":")" + chain + R"("})",
              "/kilnor/api/vibe-chains/" + chain + "/apply", "applying vibe chain " + chain + "\n" + chain_text("RUNNING")},
             {R"({"action":"Cancel","chain":"D1C2B3A4-0000-4000-8000-00000000C4A1"})",
              "/kilnor/api/vibe-chains/" + chain + "/cancel", "canceled vibe chain " + chain + "\n" + chain_text("RUNNING")},
             {R"({"action":"apply"})", "", "FAILED: missing `chain`"},
             {R"({"action":"cancel","chain":"https://hub.example/chains/1"})", "",
              "FAILED: `chain` must be a UUID (8-4-4-4-12 hex), got `https://hub.example/chains/1`"},
             {R"({"action":"merge","chain":")" + chain + R"("})", "",
              "FAILED: `action` must be one of create, apply, cancel, got `merge`"},
         }) {
        Forge forge;
        // Cancel gets RUNNING back as well. The expected text repeats it, which shows that the
        // status is taken from the reply and not assumed from the action.
        forge.server.enqueue(Response::json(200, chain_record("RUNNING")));
        EXPECT_EQ(said(forge.ask("kilnor.vibe_chain", c.args)), c.answer) << c.args;
        if (c.target.empty()) {
            EXPECT_TRUE(forge.server.requests().empty()) << c.args;
            continue;
        }
        const auto request = forge.only_request();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.target);
        // An empty body alone would not be enough: a content type without a body would announce
        // content that is not there, so both are checked.
        EXPECT_EQ(request.body, "");
        EXPECT_FALSE(request.header("content-type").has_value());
    }
}

// A write that was answered with nothing may have taken effect, so the caller is told to check
// before repeating it. An HTTP error is passed on without that warning.
TEST(KilnorVibeChainVerb, AFailedOrUnansweredWriteNamesTheChainAndWarnsItMayHaveHappened) {
    struct Case {
        std::string args;
        Response reply;
        std::string answer;
    };
    const std::string chain = kDraftChainId;
    const std::string apply = R"({"action":"apply","chain":")" + chain + R"("})";
    const std::string create = std::string(R"({"action":"create","title":"t","vibes":")") + kChainVibeA + R"("})";
    // An empty reply, a JSON null and a lone space must all give this same sentence.
    const std::string may_have = "FAILED: kilnor answered with an empty body — the server may still have done "
                                 "it; check before trying again";
    // The two 404 cases differ in what they can name: apply was given an id and repeats it, while
    // create has none yet and speaks of the vibe chain in general.
    for (const Case& c : std::vector<Case>{
             {apply, Response::json(200, ""), may_have},
             {apply, Response::json(200, "null"), may_have},
             {create, Response::json(201, " "), may_have},
             {apply, Response::json(404, R"({"message":"no such chain"})"),
              "FAILED: vibe chain " + chain + " was not found, or you have no access to it (HTTP 404: no such chain)"},
             {create, Response::json(404, R"({"message":"gone"})"),
              "FAILED: the vibe chain was not found, or you have no access to it (HTTP 404: gone)"},
             {apply, Response::json(409, R"({"message":"chain is CANCELED"})"), "FAILED: HTTP 409: chain is CANCELED"},
         }) {
        Forge forge;
        forge.server.enqueue(c.reply);
        EXPECT_EQ(said(forge.ask("kilnor.vibe_chain", c.args)), c.answer) << c.args;
    }
}
