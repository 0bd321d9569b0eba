/*
 * Runs the wiki plug-in's verbs against a scripted server and checks both the sentences they
 * answer and the requests they send. A test queues its replies first, then makes one call; replies
 * are used in the order they were queued, so a verb that asks twice needs two of them in that
 * order. Where a call must be refused on its arguments alone, the test also checks that no request
 * went out. The page tree and the cleaning of search words are tested directly, without a server.
 */
#include "plugins/scrivet/plugin.hpp"
#include "plugins/scrivet/verbs.hpp"
#include "plugins/tests/signed_in.hpp"
#include "plugins/util/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using plugins_test::Response;
using Wiki = plugins_test::SignedIn<tallowin::plugins::ScrivetPlugin>;
namespace ps = tallowin::plugins::scrivet;

namespace {

// Written in lower case, so that the tests passing the same id in capitals show where case is
// ignored and where the id is brought to lower case.
constexpr const char* kPageId = "6f1c2b7a-1111-4a2b-9c3d-0123456789ab";
constexpr const char* kSpaceId = "a1b2c3d4-0000-4000-8000-00000000000e";

// The page a server would send back. Its title and version 4 are fixed, so an answer that shows
// them took them from the reply and not from the call's arguments.
std::string page_json(const std::string& body) {
    base::json::Value v = base::json::Value::object();
    v.set("id", kPageId);
    v.set("spaceId", kSpaceId);
    v.set("title", "Runbook");
    v.set("currentVersion", 4);
    v.set("bodyMarkdown", body);
    return base::json::write(v);
}

// The space at index i gets the id `id-i`, which is how the expected sentences can name ids. Keys
// and names are pasted in without escaping, so they must hold no quotes or backslashes.
std::string spaces_json(const std::vector<std::pair<std::string, std::string>>& key_and_name) {
    std::string out = "[";
    for (std::size_t i = 0; i < key_and_name.size(); ++i)
        out += (i ? "," : "") + std::string(R"({"id":"id-)") + std::to_string(i) + R"(","spaceKey":")" +
               key_and_name[i].first + R"(","name":")" + key_and_name[i].second + "\"}";
    return out + "]";
}

// The window part of a page answer: what follows the header's three lines.
std::string after_header(const std::string& answer) {
    // Each turn moves `at` to just behind the next line break. The answer must have at least three
    // of them: a failed find gives npos, and npos + 1 wraps to 0.
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) at = answer.find('\n', at) + 1;
    return answer.substr(at);
}

} // namespace

TEST(ScrivetPlugin, TableDispatchAndTheSession) {
    Wiki w;
    const auto verbs = w.plugin().verbs();
    ASSERT_EQ(verbs.size(), 4u);
    EXPECT_EQ(verbs[0].name, "scrivet.search");
    // The flag must be set on the one verb that changes the wiki and on no other.
    for (const auto& v : verbs) EXPECT_EQ(v.writes, v.name == "scrivet.page_write") << v.name;
    EXPECT_EQ(w.call("scrivet.Page", R"({"page":"x"})").error(), "unknown tool `scrivet.Page`");
    // Arguments that are no JSON object read as if nothing was given, so the first required
    // argument is reported missing.
    EXPECT_EQ(w.call("scrivet.page", "[1]").error(), "missing `page`");
    EXPECT_TRUE(w.server.requests().empty());
    // A source that yields no client. The session is checked before the verb's name, so even an
    // unknown verb gets the hub's sentence here and not the one about an unknown tool.
    const tallowin::plugins::ScrivetPlugin off([] { return std::shared_ptr<const tallowin::hub::HubClient>(); });
    for (const char* verb : {"scrivet.page", "scrivet.nothing"})
        EXPECT_EQ(off.call(verb, base::json::Value::object(), std::nullopt).error(), tallowin::hub::kNoClient);
}

TEST(ScrivetPage, PageArgumentsAsIdsAndLinks) {
    const std::string upper = "6F1C2B7A-1111-4A2B-9C3D-0123456789AB";
    struct Case {
        std::string page;
        bool read;
    };
    // A link counts by the segment after its first `/pages/`, up to the next slash or the end. The
    // last link is therefore refused for `nope`, although a good id follows later; the one before
    // it has a last group of 11 digits instead of 12. Thirty-six letters z have the length of an
    // id but are no hex digits.
    for (const Case& c : std::vector<Case>{
             {upper, true},
             {"https://w.example/pages/" + upper + "/edit?x=1#y", true},
             {"https://w.example/pages/" + upper, true},
             {std::string(36, 'z'), false},
             {"https://w.example/pages/6f1c2b7a-1111-4a2b-9c3d-0123456789a/x", false},
             {"https://w.example/pages/nope/pages/" + std::string(kPageId), false},
         }) {
        Wiki w;
        w.server.enqueue(Response::json(200, page_json("hi")));
        base::json::Value args = base::json::Value::object();
        args.set("page", c.page);
        const auto answer = w.call("scrivet.page", base::json::write(args));
        if (c.read) {
            ASSERT_TRUE(answer) << c.page << ": " << answer.error();
            // The id was passed in capitals and is requested in lower case. The link in the answer
            // is built from the session's base address, not copied from the host that was typed.
            EXPECT_EQ(w.only_request().target, std::string("/scrivet/api/pages/") + kPageId);
            EXPECT_NE(answer->find(w.server.base_url() + "/scrivet/pages/" + kPageId), std::string::npos);
        } else {
            EXPECT_TRUE(answer.error().starts_with("`page` must be a page id (a UUID) or a scrivet page link, got `"))
                << answer.error();
            EXPECT_TRUE(w.server.requests().empty());
        }
    }
}

TEST(ScrivetPage, WindowsOfALongPage) {
    struct Case {
        std::string body;
        std::string args; // beside "page"
        std::string first_line, last_line;
        std::size_t window_chars;
    };
    const std::string long_body(10'000, 'x');
    // A window may end early, just behind a line break, but only when the break lies late enough.
    // At index 3000 it does, and the window is 0 to 3001 with the break included; at index 1000
    // the cut would lose too much, so the window keeps its full 3500.
    std::string with_break = long_body;
    with_break[3'000] = '\n';
    std::string early_break = long_body;
    early_break[1'000] = '\n';
    // A `max_chars` of 50 is raised to 200, and one given as text is read as a number. In the last
    // case 9500 + 900 passes the end, so the window stops at 10000 with 500 characters and no line
    // about more to come; equal first and last lines mark that case.
    for (const Case& c : std::vector<Case>{
             {long_body, "", "(characters 0–3500 of 10000)", "(+6500 more characters — continue with from: 3500)",
              3'500},
             {with_break, "", "(characters 0–3001 of 10000)", "(+6999 more characters — continue with from: 3001)",
              3'001},
             {early_break, "", "(characters 0–3500 of 10000)", "(+6500 more characters — continue with from: 3500)",
              3'500},
             {long_body, R"(,"max_chars":50)", "(characters 0–200 of 10000)",
              "(+9800 more characters — continue with from: 200)", 200},
             {long_body, R"(,"max_chars":"900","from":9500)", "(characters 9500–10000 of 10000)",
              "(characters 9500–10000 of 10000)", 500},
         }) {
        Wiki w;
        w.server.enqueue(Response::json(200, page_json(c.body)));
        const auto answer = w.call("scrivet.page", std::string(R"({"page":")") + kPageId + "\"" + c.args + "}");
        ASSERT_TRUE(answer) << answer.error();
        const std::string part = after_header(*answer);
        EXPECT_TRUE(part.starts_with(c.first_line + "\n")) << c.args << part.substr(0, 80);
        // The search starts at size - 2 to step over the final line break; from the very end it
        // would find that one and give an empty last line.
        const std::string last = part.substr(part.rfind('\n', part.size() - 2) + 1);
        if (c.last_line != c.first_line) {
            EXPECT_EQ(last, c.last_line + "\n") << c.args;
        }
        // What is left after taking off the range line, its line break and, where there is one,
        // the closing note.
        const std::size_t window = part.size() - c.first_line.size() - 1 -
                                   (c.last_line != c.first_line ? last.size() : 0);
        // The answer adds a line break after the window unless the window already ends in one:
        // 3500 characters measure 3501, while the window cut behind a break measures exactly 3001.
        EXPECT_EQ(window, c.window_chars + (c.window_chars == 3'001 ? 0 : 1)) << c.args; // + its line break
        EXPECT_LE(tallowin::plugins::util::char_count(*answer), 4'000u);
    }
    // A page that fits whole is shown without a range line.
    Wiki small;
    small.server.enqueue(Response::json(200, page_json("0123456789")));
    EXPECT_EQ(after_header(*small.call("scrivet.page", std::string(R"({"page":")") + kPageId + "\"}")), "0123456789\n");
    // Offsets count from 0, so for 10 characters the last useful `from` is 9, and 10 is already
    // past the end.
    Wiki past;
    past.server.enqueue(Response::json(200, page_json("0123456789")));
    EXPECT_EQ(after_header(*past.call("scrivet.page", std::string(R"({"page":")") + kPageId + R"(","from":10})")),
              "(the page is only 10 characters long — nothing from 10 on)\n");
    // For an empty page the answer says so whatever `from` is, instead of reporting an offset past
    // the end.
    Wiki empty;
    empty.server.enqueue(Response::json(200, page_json("")));
    EXPECT_EQ(after_header(*empty.call("scrivet.page", std::string(R"({"page":")") + kPageId + R"(","from":10})")),
              "(the page is empty)\n");
    Wiki none;
    none.server.enqueue(Response::json(200, ""));
    EXPECT_EQ(none.call("scrivet.page", std::string(R"({"page":")") + kPageId + "\"}").error(),
              "scrivet answered with an empty body");
}

TEST(ScrivetSpaces, ListLookupAndAmbiguity) {
    std::vector<std::pair<std::string, std::string>> many;
    // One more than the 40 spaces a listing shows, so that the closing count appears.
    for (int i = 0; i < 41; ++i) many.emplace_back("K" + std::to_string(i), "n");
    Wiki list;
    list.server.enqueue(Response::json(200, spaces_json(many)));
    const auto listed = list.call("scrivet.spaces");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->starts_with("scrivet spaces you can read (41):\n- K0 — n · 0 pages · id id-0\n")) << *listed;
    EXPECT_TRUE(listed->ends_with("(+1 more)\n"));
    Wiki none;
    none.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(*none.call("scrivet.spaces"), "You can read no scrivet spaces.");

    struct Case {
        std::string wanted;
        std::vector<std::pair<std::string, std::string>> spaces;
        std::string outcome; // the chosen space's id, or the sentence
    };
    // One more than the 12 keys that the not-found sentence lists.
    std::vector<std::pair<std::string, std::string>> thirteen;
    for (int i = 0; i < 13; ++i) thirteen.emplace_back("S" + std::to_string(i), "n");
    // The order of matching decides these. A key in its exact case wins at once; then keys are
    // compared without case, so `Eng` fits both ENG and eng and is refused as ambiguous; only then
    // do names count, so `eng` picks the space keyed ENG over the one named eng. Names are
    // compared without case or surrounding blanks, which is why both runbook spaces match.
    for (const Case& c : std::vector<Case>{
             {"ENG", {{"ENG", ""}, {"eng", ""}}, "id-0"},
             {"Eng", {{"ENG", ""}, {"eng", ""}}, "`Eng` names 2 spaces — pass one's key or id: ENG (id-0), eng (id-1)"},
             {"eng", {{"ENG", ""}, {"X", "eng"}}, "id-0"},
             {"Runbooks", {{"A", "runbooks"}, {"B", " Runbooks "}},
              "`Runbooks` names 2 spaces — pass one's key or id: A (id-0), B (id-1)"},
             {"x", thirteen,
              "no scrivet space `x` that you can read — yours: S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11 (+1 more)"},
             {"x", {}, "no scrivet space `x` that you can read — you can read no spaces"},
         }) {
        Wiki w;
        w.server.enqueue(Response::json(200, spaces_json(c.spaces)));
        const ps::ScrivetConnection connection{.base = w.server.base_url(), .token = "t"};
        const auto found = ps::resolve_space(connection, c.wanted);
        EXPECT_EQ(found ? found->id : found.error(), c.outcome) << c.wanted;
    }
}

TEST(ScrivetSpaces, PageTreeOrderLoopsDepthAndTheCut) {
    const auto tree = [](const std::string& json) {
        return ps::page_tree_lines(ps::read_page_summaries(json)->value());
    };
    // Siblings go by position, and a negative one comes first: -1, 1, 1, 2.
    EXPECT_EQ(tree(R"([{"id":"b","title":"b","position":2},{"id":"a","title":"a","position":1},
                      {"id":"c","title":"c","position":1},{"id":"m","title":"m","position":-1}])"),
              "- m m (v0)\n- a a (v0)\n- c c (v0)\n- b b (v0)\n");
    // A page that names itself or an absent page as its parent is shown at the top level, not
    // dropped. Neither has a position, and f comes out ahead of s, so ties do not keep the order
    // of the reply.
    EXPECT_EQ(tree(R"([{"id":"s","title":"self","parentPageId":"s"},{"id":"f","title":"foreign","parentPageId":"zz"}])"),
              "- f foreign (v0)\n- s self (v0)\n");
    // In a loop no page is a natural root. The tree still has to show both pages and to end, so x
    // opens the loop and y hangs below it once.
    EXPECT_EQ(tree(R"([{"id":"x","title":"x","parentPageId":"y"},{"id":"y","title":"y","parentPageId":"x"}])"),
              "- x x (v0)\n  - y y (v0)\n");
    // A chain of 12 pages, each the parent of the next. The indent grows by two spaces a level up
    // to 16 at p8 and then stays: p11, eleven levels down, would need 22 but is printed at 16 as
    // well.
    std::string chain = "[";
    for (int i = 0; i < 12; ++i)
        chain += (i ? "," : "") + std::string(R"({"id":"p)") + std::to_string(i) + "\"" +
                 (i ? R"(,"parentPageId":"p)" + std::to_string(i - 1) + "\"" : std::string()) + "}";
    const std::string deep = tree(chain + "]");
    EXPECT_NE(deep.find("\n" + std::string(16, ' ') + "- p8 "), std::string::npos);
    EXPECT_NE(deep.find("\n" + std::string(16, ' ') + "- p11 "), std::string::npos);
    EXPECT_EQ(deep.find(std::string(17, ' ')), std::string::npos);
    std::string flat = "[";
    // One page over the limit of 45, which gives 45 page lines and the closing note, 46 line
    // breaks in all.
    for (int i = 0; i < 46; ++i) flat += (i ? "," : "") + std::string(R"({"id":"q)") + std::to_string(i) + "\"}";
    const std::string cut = tree(flat + "]");
    EXPECT_EQ(std::ranges::count(cut, '\n'), 46);
    EXPECT_TRUE(cut.ends_with("(+1 more — search within the space with scrivet.search)\n"));
    // The same id twice is shown once.
    EXPECT_EQ(tree(R"([{"id":"d","title":"one"},{"id":"d","title":"two"}])"), "- d one (v0)\n");
}

TEST(ScrivetSearch, PlainWordsTheRequestAndTheAnswer) {
    struct Words {
        std::string query, words;
    };
    // Signs become blanks and runs of blanks shrink to one. A hyphen survives inside or at the end
    // of a word but not at its start, so `-legacy` gives `legacy` and `---` vanishes. A word that
    // is exactly AND is put in lower case, also when a bracket was attached; ANDROID and And stay
    // as typed.
    for (const Words& c : std::vector<Words>{{"rollout+canary (beta)", "rollout canary beta"},
                                             {"deploy   runbook", "deploy runbook"},
                                             {"title:deploy AND -legacy", "title deploy and legacy"},
                                             {"ANDROID And AND) e-mail foo- --- -foo", "ANDROID And and e-mail foo- foo"}})
        EXPECT_EQ(ps::search_words(c.query), c.words) << c.query;

    Wiki w;
    // The hits come first and the list of spaces second, as the verb needs the latter to turn a
    // hit's space id into a key. `ID-0` finds `id-0`, so ids are matched without case. In the
    // snippet the mark tags go and the line break becomes a blank, while the entity stays as it
    // is.
    w.server.enqueue(Response::json(200, R"([{"pageId":"p1","title":"Deploy","spaceId":"ID-0",
        "snippet":"<mark>deploy</mark> &amp;\nrun","updatedAt":""}])"));
    w.server.enqueue(Response::json(200, spaces_json({{"OPS", "Operations"}})));
    const auto answer = w.call("scrivet.search", R"j({"query":"rollout+canary (beta)","limit":1})j");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "scrivet — 1 page matches \"rollout canary beta\" (as plain words), best first (pass a page id "
                       "to scrivet.page):\n- p1 Deploy — OPS\n  deploy &amp; run\n(that is the limit — there may be "
                       "more; narrow the query or raise limit, at most 25)\n");
    // The cleaned words are sent, not the query as typed, with blanks percent-encoded.
    EXPECT_EQ(w.server.requests().at(0).target, "/scrivet/api/search?q=rollout%20canary%20beta&limit=1");

    Wiki nothing;
    EXPECT_EQ(nothing.call("scrivet.search", R"({"query":"!!! ---"})").error(),
              "`query` has no searchable words (`!!! ---`) — scrivet search takes plain words");
    EXPECT_TRUE(nothing.server.requests().empty());
    Wiki no_hits;
    no_hits.server.enqueue(Response::json(200, "[]"));
    // With no hits there is nothing to name a space for, so the list of spaces is not asked for.
    // The limit is held between 1 and 25: 100 is sent as 25 here, and 0 as 1 below.
    EXPECT_EQ(*no_hits.call("scrivet.search", R"({"query":"x","limit":100})"), "scrivet — no pages match \"x\".");
    EXPECT_EQ(no_hits.only_request().target, "/scrivet/api/search?q=x&limit=25");
    Wiki broken;
    broken.server.enqueue(Response::json(500, R"({"message":"index down"})"));
    EXPECT_EQ(broken.call("scrivet.search", R"({"query":"x","limit":0})").error(),
              "HTTP 500: index down — scrivet could not run that search: its search index may be down (try again "
              "later), or the words tripped its parser (try fewer, plainer words)");
    EXPECT_EQ(broken.only_request().target, "/scrivet/api/search?q=x&limit=1");
}

TEST(ScrivetPageWrite, EditsCheckTheirArgumentsAndSendOnlyWhatChanges) {
    const std::string page = std::string(R"("page":")") + kPageId + "\"";
    struct Refused {
        std::string args, error;
    };
    // Each call must fail before anything is sent. The parent is given in capitals and still
    // recognised as the page itself; a body of 200001 characters is one over the limit; and a body
    // of blanks counts as empty.
    for (const Refused& c : std::vector<Refused>{
             {"{" + page + R"(,"space":"ENG","title":"t"})",
              "`space` is only for a new page — page_write does not move a page to another space; leave `space` out "
              "to edit it"},
             {"{" + page + R"(,"parent":"6F1C2B7A-1111-4A2B-9C3D-0123456789AB"})", "`parent` cannot be the page itself"},
             {"{" + page + R"(,"summary":"s"})", "nothing to change — pass `body`, `title` or `parent` along with `page`"},
             {R"({"space":"ENG","body":"b"})",
              "missing `title` — a new page needs one (pass `page` to edit an existing page)"},
             {R"({"title":"t","body":"b"})",
              "missing `space` (a space key or id) — or pass `parent` to write under an existing page"},
             {"{" + page + R"(,"body":")" + std::string(200'001, 'b') + "\"}",
              "`body` is too long (200001 characters; at most 200000)"},
             {"{" + page + R"(,"body":"   "})", "`body` is empty"},
         }) {
        Wiki w;
        EXPECT_EQ(w.call("scrivet.page_write", c.args).error(), c.error) << c.args.substr(0, 80);
        EXPECT_TRUE(w.server.requests().empty());
    }
    Wiki title;
    // An edit sends only the fields that change, so a rename carries no body. The summary is then
    // left out as well, and the answer has to tell the caller so.
    title.server.enqueue(Response::json(200, page_json("b")));
    const auto renamed = title.call("scrivet.page_write", "{" + page + R"(,"title":"New","summary":"why"})");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(title.only_request().method, "PUT");
    EXPECT_EQ(title.only_request().body, R"({"title":"New"})");
    EXPECT_NE(renamed->find("; still version 4 (scrivet makes"), std::string::npos);
    EXPECT_TRUE(renamed->ends_with("(`summary` was not sent — scrivet keeps a version note only with a new body)\n"));
    Wiki body;
    body.server.enqueue(Response::json(200, page_json("b")));
    // The body goes out exactly as given: its outer line breaks are kept, although blanks alone
    // would have been refused.
    ASSERT_TRUE(body.call("scrivet.page_write", "{" + page + R"(,"body":"\n# b\n\n","summary":"why"})"));
    EXPECT_EQ(body.only_request().body, R"({"bodyMarkdown":"\n# b\n\n","versionSummary":"why"})");
}

TEST(ScrivetPageWrite, CreatesUnderASpaceOrAParent) {
    Wiki under_parent;
    // A new page needs a space, and with only `parent` given the verb looks the parent up to learn
    // it. The reply spells the id in capitals while the request used lower case, so the match must
    // ignore case.
    under_parent.server.enqueue(Response::json(200, std::string(R"([{"id":")") +
                                                        "6F1C2B7A-1111-4A2B-9C3D-0123456789AB" + R"(","spaceId":")" +
                                                        kSpaceId + "\"}]"));
    under_parent.server.enqueue(Response::json(200, page_json("b")));
    const auto made = under_parent.call("scrivet.page_write", std::string(R"({"parent":")") + kPageId +
                                                                  R"(","title":"T","body":"b","summary":"s"})");
    ASSERT_TRUE(made) << made.error();
    const auto requests = under_parent.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/scrivet/api/pages/by-ids");
    EXPECT_EQ(requests[0].body, std::string(R"([")") + kPageId + "\"]");
    // Compared as exact text, so the order of the keys counts too.
    EXPECT_EQ(requests[1].body, std::string(R"({"bodyMarkdown":"b","parentPageId":")") + kPageId +
                                    R"(","spaceId":")" + kSpaceId + R"(","title":"T"})");
    // The title and version come from the server's reply: `T` was sent, but `Runbook` is shown.
    EXPECT_TRUE(made->starts_with(std::string("Created page ") + kPageId + " — Runbook in " + kSpaceId + " (version 4)\n"));
    EXPECT_TRUE(made->ends_with("(`summary` was not sent — scrivet records a version note only on an edit)\n"));

    // Only the lookup is answered. An empty list ends the call there, and no attempt to create the
    // page follows.
    Wiki missing;
    missing.server.enqueue(Response::json(200, "[]"));
    EXPECT_EQ(missing.call("scrivet.page_write", std::string(R"({"parent":")") + kPageId + R"(","title":"T","body":"b"})")
                  .error(),
              std::string("parent page ") + kPageId + " was not found, or you have no access to it");
    // The space id found through the parent is checked as well, and a malformed one stops the call
    // before the page is created.
    Wiki bad_space;
    bad_space.server.enqueue(Response::json(200, std::string(R"([{"id":")") + kPageId + R"(","spaceId":"nope"}])"));
    EXPECT_EQ(bad_space.call("scrivet.page_write", std::string(R"({"parent":")") + kPageId + R"(","title":"T","body":"b"})")
                  .error(),
              "scrivet gave space `nope` an id that is not a UUID");
    Wiki refused;
    // The first reply turns the key `ENG` into an id, the second refuses the new page. The
    // sentence names the key the caller typed, not the id.
    refused.server.enqueue(Response::json(200, R"([{"id":"a1b2c3d4-0000-4000-8000-00000000000e","spaceKey":"ENG"}])"));
    refused.server.enqueue(Response::json(403, R"({"message":"viewer"})"));
    EXPECT_EQ(refused.call("scrivet.page_write", R"({"space":"ENG","title":"T","body":"b"})").error(),
              "scrivet will not let you write in space `ENG` — that takes MEMBER or above there (HTTP 403: viewer)");
}
