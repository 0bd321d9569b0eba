/*
 * Drives the improvement verbs end to end: JSON arguments go in through the fixture, canned
 * replies come back from a loopback server, and the tests check both the exact sentence the caller
 * reads and the requests that were sent. A reply has to be enqueued before the call that uses it,
 * and replies are used up in the order they were queued. Each call builds a new plugin, so what
 * carries over between calls on one forge is the server, with its queue and its growing record of
 * requests. Two pieces, the line formatter and the label check, are also called directly, without
 * a server. Ages in the expected text count back from the fixture's fixed noon.
 */
#include "plugins/kilnor_repos/improvements/improvements.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;
using ImprovementForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

// The request target as the server records it: a path without host, starting with the "/kilnor"
// the forge is mounted under. Owner and repository are two path segments, and the tests append
// "/12" or "?status=..." to it.
const std::string kImprovementsOfWeb = "/kilnor/api/repositories/acme/web/improvements";
// Sent with a 404. Its message comes back inside the refusal, as "(HTTP 404: not found)", after a
// sentence saying what was looked for.
const std::string kMissingImprovement = R"({"message":"not found"})";

// `n` improvements numbered 1 to n, all OPEN.
std::string numbered_improvements(int n) {
    // Numbers rise here, while answers are newest first, so a listing that skipped sorting would
    // fail. There is no title, kind or severity, which makes the line for number 1 "- #1 OPEN /
    // —". With n = 0 the result is "[]".
    std::string out = "[";
    for (int i = 1; i <= n; ++i)
        out += std::string(i > 1 ? "," : "") + R"({"number":)" + std::to_string(i) + R"(,"status":"OPEN"})";
    return out + "]";
}

// Picks out the improvement lines by their "- #" start, so the heading and a closing "(+45 more
// ...)" are not counted. The lines are copied into strings and do not depend on the answer staying
// alive.
std::vector<std::string> listed_lines(std::string_view answer) {
    std::vector<std::string> lines;
    for (std::string_view line : base::split(answer, '\n'))
        if (line.starts_with("- #")) lines.emplace_back(line);
    return lines;
}

// The request body as JSON, for comparing without caring for spacing.
base::json::Value sent_json(const testing_support::RecordedRequest& request) {
    // A body that does not parse is reported with its text, and an empty value is returned instead
    // of dereferencing the failed result. The test then goes on to its comparison.
    auto body = base::json::parse(request.body);
    EXPECT_TRUE(body) << request.body;
    return body ? *body : base::json::Value();
}

// Puts the expected side through the same parser as the sent body, so that both sides of a
// comparison are JSON values. A mistake in the literal shows up as its own failure, with the text
// printed.
base::json::Value json_of(const std::string& text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : base::json::Value();
}

} // namespace

// Without a `status` the verb makes two reads, OPEN and then IN_PROGRESS, and merges them into one
// list sorted by number. Both reads must succeed, since half a list would pass for the whole one.
TEST(KilnorImprovementsList, OpenAsksForOpenAndInProgressAndListsEachNumberOnce) {
    ImprovementForge forge;
    // Number 9 is CLOSED although it came back from the OPEN read, and it must be dropped: the
    // status in the record decides, not the query that fetched it.
    forge.server.enqueue(Response::json(
        200, R"([{"number":3,"status":"OPEN","title":"three"},{"number":9,"status":"CLOSED","title":"stale"},)"
             R"({"number":5,"status":"OPEN","title":"five"}])"));
    // Number 5 comes a second time, as if it had moved between the two reads. The first copy is
    // kept, so the answer says "five" and OPEN. Number 4 shows that status is matched without
    // regard to case or outer blanks, yet printed in the case it came in.
    forge.server.enqueue(Response::json(200, R"([{"number":5,"status":"IN_PROGRESS","title":"five again"},)"
                                             R"({"number":4,"status":" in_progress ","title":"four"}])"));
    EXPECT_EQ(forge.said("kilnor.improvements", R"({"repo":"acme/web"})"),
              "3 improvements open (OPEN and IN_PROGRESS) in acme/web, newest first:\n"
              "- #5 OPEN / — five\n"
              "- #4 in_progress / — four\n"
              "- #3 OPEN / — three");
    // The count is asserted before indexing, because sent[0] and sent[1] would be out of range if
    // a read were missing.
    const auto sent = forge.server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, kImprovementsOfWeb + "?status=OPEN");
    EXPECT_EQ(sent[1].target, kImprovementsOfWeb + "?status=IN_PROGRESS");
    EXPECT_EQ(sent[1].header("authorization"), std::optional<std::string>("Bearer meridel-token"));

    // Either failing fails the verb; a failed first read makes no second.
    ImprovementForge second_fails;
    // The first read brings two good records, which must not be shown once the second read fails.
    // A 500 passes through as status and message.
    second_fails.server.enqueue(Response::json(200, numbered_improvements(2)));
    second_fails.server.enqueue(Response::json(500, R"({"message":"down"})"));
    EXPECT_EQ(second_fails.ask("kilnor.improvements", R"({"repo":"acme/web"})"),
              std::unexpected(std::string("HTTP 500: down")));
    ImprovementForge first_fails;
    // A 404 on the list is about the repository, so the sentence names it and leaves open whether
    // it is absent or closed to the caller.
    first_fails.server.enqueue(Response::json(404, kMissingImprovement));
    EXPECT_EQ(first_fails.ask("kilnor.improvements", R"({"repo":"acme/web"})"),
              std::unexpected(std::string(
                  "repository `acme/web` was not found, or you have no access to it (HTTP 404: not found)")));
    EXPECT_EQ(first_fails.server.requests().size(), 1u);
}

// One request per case here, because a named status or "all" needs a single read. The table covers
// the sort order, how `limit` is bounded, the spellings of a status, and the wording for one,
// several and no results.
TEST(KilnorImprovementsList, SortsCutsAndNamesTheStatusAsked) {
    struct Case {
        std::string args;
        std::string reply;
        std::string target;
        std::string head;
        std::vector<std::string> first_lines; // the start of each listed line, in order
        std::size_t lines;
        // The answer must end with this. Where nothing was cut it is the last improvement line,
        // which proves that no "(+N more" line follows; for a one-line answer it is the same text
        // as `head`.
        std::string tail;
    };
    // The heading counts what came before the cut. Of 70 records the default shows 25 and reports
    // 70 - 25 = 45 more; a limit of 0 is raised to 1, leaving 3 - 1 = 2; a limit of 500 is lowered
    // to 60, leaving 70 - 60 = 10. "In Progress" and "IN-PROGRESS" both become IN_PROGRESS in the
    // query, and "all" sends no query. With a named status the reply is shown as it came, so the
    // CLOSED number 2 stays in an in_progress list, unlike in the default view.
    const std::vector<Case> cases{
        {R"({"status":"all"})",
         R"([{"number":3},{"number":10},{"number":7}])",
         kImprovementsOfWeb,
         "3 improvements all in acme/web, newest first:",
         {"- #10 ", "- #7 ", "- #3 "},
         3,
         "- #3  / —"},
        {R"({"status":"all"})",
         numbered_improvements(70),
         kImprovementsOfWeb,
         "70 improvements all in acme/web, newest first:",
         {"- #70 ", "- #69 "},
         25,
         "(+45 more — raise `limit` or pick a `status`)"},
        {R"({"status":"all","limit":0})",
         numbered_improvements(3),
         kImprovementsOfWeb,
         "3 improvements all in acme/web, newest first:",
         {"- #3 "},
         1,
         "(+2 more — raise `limit` or pick a `status`)"},
        {R"({"status":"all","limit":500})",
         numbered_improvements(70),
         kImprovementsOfWeb,
         "70 improvements all in acme/web, newest first:",
         {"- #70 "},
         60,
         "(+10 more — raise `limit` or pick a `status`)"},
        {R"({"status":"all"})",
         numbered_improvements(1),
         kImprovementsOfWeb,
         "1 improvement all in acme/web, newest first:",
         {"- #1 "},
         1,
         "- #1 OPEN / —"},
        {R"({"status":"In Progress"})",
         R"([{"number":2,"status":"CLOSED"}])",
         kImprovementsOfWeb + "?status=IN_PROGRESS",
         "1 improvement in_progress in acme/web, newest first:",
         {"- #2 CLOSED"},
         1,
         "- #2 CLOSED / —"},
        {R"({"status":"IN-PROGRESS"})",
         "[]",
         kImprovementsOfWeb + "?status=IN_PROGRESS",
         "no in_progress improvements in acme/web",
         {},
         0,
         "no in_progress improvements in acme/web"},
        {R"({"status":"CLOSED"})",
         R"([{"number":8,"status":"CLOSED"}])",
         kImprovementsOfWeb + "?status=CLOSED",
         "1 improvement closed in acme/web, newest first:",
         {"- #8 CLOSED"},
         1,
         "- #8 CLOSED / —"},
        {R"({"status":"all"})",
         "[]",
         kImprovementsOfWeb,
         "no all improvements in acme/web",
         {},
         0,
         "no all improvements in acme/web"},
        // A list that did not come is not an empty one.
        {R"({"status":"all"})", " ", kImprovementsOfWeb, "the service answered something tallowin does not understand for this call: it is empty", {}, 0, "the service answered something tallowin does not understand for this call: it is empty"},
    };
    for (const Case& c : cases) {
        // A new forge for each case keeps the request checked at the end of the loop from being
        // mixed up with an earlier one.
        ImprovementForge forge;
        // The arguments leave out `repo`, so the repository comes from the working folder. This is
        // the folder the fixture maps to acme/web; another one gives a "not inside a git checkout"
        // failure.
        forge.working_folder = "/work/web";
        forge.server.enqueue(Response::json(200, c.reply));
        const std::string answer = forge.said("kilnor.improvements", c.args);
        EXPECT_TRUE(answer.starts_with(c.head)) << c.args << "\n" << answer.substr(0, 300);
        const auto lines = listed_lines(answer);
        EXPECT_EQ(lines.size(), c.lines) << c.args;
        // A case may name fewer lines than are listed, as with 2 of 25. The second bound stops a
        // too short answer from being read past its end, since the count check above records a
        // failure and carries on.
        for (std::size_t i = 0; i < c.first_lines.size() && i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].starts_with(c.first_lines[i])) << c.args << ": " << lines[i];
        EXPECT_TRUE(answer.ends_with(c.tail)) << c.args << "\n" << answer.substr(answer.size() - 100);
        EXPECT_EQ(forge.only_request().target, c.target) << c.args;
    }
    // Nothing is enqueued here: a bad `status` or `limit` has to be refused before a request is
    // made. The refusal quotes the value as given.
    ImprovementForge forge;
    EXPECT_EQ(forge.said("kilnor.improvements", R"({"repo":"acme/web","status":"done"})"),
              "`status` must be one of open, in_progress, closed, transferred, all, got `done`");
    EXPECT_EQ(forge.said("kilnor.improvements", R"({"repo":"acme/web","limit":"lots"})"),
              "`limit` must be a whole number ≥ 0, got `lots`");
    EXPECT_TRUE(forge.server.requests().empty());
}

// Pins down the parts of one line: number, status, kind/severity, title, labels, opener and age.
// The first half goes through the verb and the second calls the formatter itself with awkward
// values.
TEST(KilnorImprovementsList, ALineShowsWordsLabelsOpenerAndAge) {
    const std::string eight_labels =
        R"({"number":12,"status":"OPEN","kind":"BUG","severity":"HIGH","title":"Crash on start",)"
        R"("labels":["a","b","c","d","e","f","g","h"],"openedBy":"u-ann","openedByName":"  ",)"
        R"("createdAt":"2026-11-29T12:00:00Z"})";
    // Of eight labels six are shown, with no mark for the other two. The opener's name is blank,
    // so the id u-ann stands in. From 29 November noon to 1 December noon is 48 hours, hence "2d
    // ago".
    ImprovementForge forge;
    forge.server.enqueue(Response::json(200, "[" + eight_labels + "]"));
    EXPECT_EQ(forge.said("kilnor.improvements", R"({"repo":"acme/web","status":"all"})"),
              "1 improvement all in acme/web, newest first:\n"
              "- #12 OPEN bug/high — Crash on start [a, b, c, d, e, f] — u-ann, 2d ago");

    // Reads one record as the client does and formats it on the fixture's clock. The result holds
    // an optional, so both layers are checked before the double dereference; a record that fails
    // either check gives an empty line and a reported failure.
    const auto line = [](const std::string& record) {
        auto read = tallowin::hub::kilnor_repos::read_forge_record<tallowin::hub::kilnor_repos::Improvement>(record);
        EXPECT_TRUE(read && *read) << record;
        return read && *read ? kr::improvement_line(**read,
                                                    [] {
                                                        return std::chrono::system_clock::time_point(
                                                            std::chrono::seconds(kilnor_repos_test::kForgeNow));
                                                    })
                             : std::string();
    };
    // The status is cut after 14 characters and the kind after 10, each with an ellipsis:
    // "IN_PROGRESS_FO…" and "feature_re…". The line break in the title becomes a space, which
    // keeps the record on one line. The name Ann wins over the id, and a blank `createdAt` leaves
    // out the age together with its comma.
    EXPECT_EQ(line(R"({"number":4,"status":"IN_PROGRESS_FOR_A_LONG_TIME","kind":"FEATURE_REQUEST","severity":"Low",)"
                   R"("title":"x\ny","openedByName":"Ann","openedBy":"u-ann","createdAt":" "})"),
              "- #4 IN_PROGRESS_FO… feature_re…/low — x y — Ann");
}

// The single view is built from optional parts, so the test takes one record with nearly
// everything and then sparse ones, to show which lines disappear and which stay.
TEST(KilnorImprovementOne, TheFullViewShowsFactsResolutionAndBody) {
    const std::string full =
        R"({"number":12,"title":"Crash on start","status":"CLOSED","kind":"BUG","severity":"HIGH",)"
        R"("labels":["crash","ui"],"openedByName":"Ann","createdAt":"2026-11-29T12:00:00Z",)"
        R"("updatedAt":"2026-12-01T11:00:00Z","closedAt":"2026-12-01T10:00:00Z","resolution":"COMPLETED",)"
        R"("resolvedByVibeId":7,"resolutionNote":"fixed in the loader","transferredToBriskelUrn":"urn:briskel:1",)"
        R"("body":"  Steps:\n1. start\u001b[31m\n"})";
    ImprovementForge forge;
    forge.server.enqueue(Response::json(200, full));
    // The number may be written "#12"; the request uses plain 12. Against noon, 11:00 reads "1h
    // ago" and 10:00 reads "2h ago". The body loses its outer blanks and the terminal colour
    // sequence, so text from the forge cannot recolour the caller's screen. The web link goes to
    // "issues", while the API path says "improvements".
    EXPECT_EQ(forge.said("kilnor.improvement", R"({"repo":"acme/web","number":"#12"})"),
              "improvement #12 in acme/web — Crash on start\n"
              "CLOSED · bug · high severity · opened by Ann 2d ago · updated 1h ago\n"
              "labels: crash, ui\n"
              "resolution: COMPLETED (2h ago) by vibe 7 — fixed in the loader\n"
              "moved to briskel: urn:briskel:1\n"
              "---\nSteps:\n1. start\n---\n"
              "web: " +
                  forge.base() + "/repositories/acme/web/issues/12");
    EXPECT_EQ(forge.only_request().target, kImprovementsOfWeb + "/12");

    struct Case {
        std::string record;
        std::string view;
    };
    // The second line keeps its separators even when status, kind and severity are empty. A
    // `closedAt` without a resolution prints no resolution line, and a resolution without
    // `closedAt`, vibe or note prints the bare word. A blank body becomes "(no description)"
    // without the "---" fences.
    const std::vector<Case> cases{
        {R"({"number":12,"closedAt":"2026-12-01T10:00:00Z","body":"  "})",
         "improvement #12 in acme/web — \n ·  ·  severity\n(no description)\nweb: "},
        {R"({"number":12,"resolution":"WONT_FIX","openedBy":"u-ann"})",
         "improvement #12 in acme/web — \n ·  ·  severity · opened by u-ann\nresolution: WONT_FIX\n(no "
         "description)\nweb: "},
    };
    for (const Case& c : cases) {
        ImprovementForge one;
        one.server.enqueue(Response::json(200, c.record));
        // The expected link is built from the same forge that answered, because the base address
        // belongs to that forge's own server.
        EXPECT_EQ(one.said("kilnor.improvement", R"({"repo":"acme/web","number":12})"),
                  c.view + one.base() + "/repositories/acme/web/issues/12");
    }

    ImprovementForge lost;
    lost.server.enqueue(Response::json(404, kMissingImprovement));
    EXPECT_EQ(lost.said("kilnor.improvement", R"({"repo":"acme/web","number":12})"),
              "improvement #12 in repository `acme/web` was not found, or you have no access to it (HTTP 404: not "
              "found)");
    // A reply of JSON null counts as an empty body, not as an improvement with empty fields.
    lost.server.enqueue(Response::json(200, "null"));
    EXPECT_EQ(lost.said("kilnor.improvement", R"({"repo":"acme/web","number":12})"),
              "kilnor answered the improvement with an empty body");
    // Number 0 is below the range and is refused without a request, so the count below stays at
    // the two calls before it.
    EXPECT_EQ(lost.said("kilnor.improvement", R"({"repo":"acme/web","number":0})"),
              "`number` must be between 1 and 2147483647, got 0");
    EXPECT_EQ(lost.server.requests().size(), 2u);
}

// Calls the label check without a server. It accepts a comma-separated string or a list, and has
// three outcomes that callers must keep apart: no labels given, a list that may be empty, and a
// refusal.
TEST(KilnorImprovementLabels, LabelsAreSplitTrimmedMadeDistinctAndChecked) {
    std::string twenty_one = "[";
    // Labels l0 to l20, one more than the 20 allowed, and distinct, so removing duplicates cannot
    // bring them under the limit.
    for (int i = 0; i < 21; ++i)
        twenty_one += std::string(i ? "," : "") + "\"l" + std::to_string(i) + "\"";
    twenty_one += "]";
    std::string long_ones = "[";
    // Twenty labels of 50 letters, "aaa..." to "ttt...", each within its own limit and the count
    // within 20. Their text alone comes to 20 × 50 = 1,000 characters, and that is already refused
    // as too long together.
    for (int i = 0; i < 20; ++i)
        long_ones += std::string(i ? "," : "") + "\"" + std::string(50, 'a' + i) + "\"";
    long_ones += "]";
    // When `refusal` is set, `kept` is not looked at. When it is empty, a `kept` of nullopt means
    // that no labels were given, which differs from an empty list.
    struct Case {
        std::string labels;
        std::optional<std::vector<std::string>> kept;
        std::string refusal;
    };
    // "a, b,,a" splits into a, b, an empty piece and a again, and keeps a and b. An entry inside a
    // list is split at commas too, so "y,z" gives two labels. A tab at the edge is trimmed, but
    // one in the middle is refused. A label of 64 characters passes; one of 65 is refused and
    // quoted up to 40 characters.
    const std::vector<Case> cases{
        {R"("a, b,,a")", std::vector<std::string>{"a", "b"}, ""},
        {R"([" x ", "y,z", "\tx "])", std::vector<std::string>{"x", "y", "z"}, ""},
        {"[]", std::vector<std::string>{}, ""},
        {"null", std::nullopt, ""},
        {"[\"" + std::string(64, 'L') + "\"]", std::vector<std::string>{std::string(64, 'L')}, ""},
        {twenty_one, std::nullopt, "`labels` takes at most 20, got 21"},
        {"[\"" + std::string(65, 'L') + "\"]", std::nullopt,
         "`labels` entries are at most 64 characters, got `" + std::string(40, 'L') + "…`"},
        {R"(["a\tb"])", std::nullopt, "`labels` has control characters in it"},
        {long_ones, std::nullopt, "`labels` together are too long for kilnor (1,000 characters)"},
        {"[1]", std::nullopt, "`labels[0]` must be a string, got a number"},
    };
    for (const Case& c : cases) {
        const auto checked = kr::check_labels(json_of(R"({"labels":)" + c.labels + "}"));
        if (!c.refusal.empty()) {
            // Asserted, not just expected, because the next line reads the error, which exists
            // only if the check failed.
            ASSERT_FALSE(checked) << c.labels;
            EXPECT_EQ(checked.error().message, c.refusal) << c.labels;
            continue;
        }
        ASSERT_TRUE(checked) << c.labels << ": " << checked.error().message;
        EXPECT_EQ(*checked, c.kept) << c.labels;
    }
    // A missing `labels` key gives the same result as an explicit null: success, with no list
    // inside.
    const auto none = kr::check_labels(base::json::Value::object());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Filing trims the text, leaves out what is blank or not given, and sends the words for kind and
// severity in capitals. What the caller then reads is taken from the server's reply.
TEST(KilnorImprovementFile, FilingSendsWhatWasGivenAndShowsTheNewOne) {
    ImprovementForge forge;
    forge.server.enqueue(Response::json(
        201, R"({"number":13,"title":"Crash on start","status":"OPEN","kind":"TASK","severity":"NORMAL"})"));
    // TASK and NORMAL were not sent, as the body checked below shows; they come from the reply.
    // The blank `body` is dropped instead of being sent as an empty string.
    EXPECT_EQ(forge.said("kilnor.improvement_create", R"({"repo":"acme/web","title":"  Crash on start ","body":" "})"),
              "filed improvement #13 in acme/web\n"
              "#13 OPEN task/normal — Crash on start\n"
              "web: " +
                  forge.base() + "/repositories/acme/web/issues/13");
    const auto filed = forge.only_request();
    EXPECT_EQ(filed.method, "POST");
    EXPECT_EQ(filed.target, kImprovementsOfWeb);
    EXPECT_EQ(filed.header("content-type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(sent_json(filed), json_of(R"({"title":"Crash on start"})"));

    // All the fields at once, in loose spelling: "bug" and "Critical" go out in capitals, and the
    // string "ui, ui,crash" goes out as a list of two. The number alone is enough of a reply for
    // the call to succeed.
    ImprovementForge full;
    full.working_folder = "/work/web";
    full.server.enqueue(Response::json(201, R"({"number":14})"));
    ASSERT_TRUE(full.ask("kilnor.improvement_create",
                         R"({"title":"t","body":" b ","kind":"bug","severity":"Critical","labels":"ui, ui,crash"})"));
    EXPECT_EQ(sent_json(full.only_request()),
              json_of(R"({"title":"t","body":"b","kind":"BUG","severity":"CRITICAL","labels":["ui","crash"]})"));

    ImprovementForge refused;
    refused.server.enqueue(Response::json(404, kMissingImprovement));
    EXPECT_EQ(refused.said("kilnor.improvement_create", R"({"repo":"acme/web","title":"t"})"),
              "repository `acme/web` (filing needs push access) was not found, or you have no access to it (HTTP 404: "
              "not found)");
    // An empty reply to a write leaves open whether the improvement was filed, so the sentence
    // warns against simply repeating the call. An empty reply to a read carries no such warning.
    refused.server.enqueue(Response::json(201, ""));
    EXPECT_EQ(refused.said("kilnor.improvement_create", R"({"repo":"acme/web","title":"t"})"),
              "kilnor answered the new improvement with an empty body — the server may still have done it; "
              "check before trying again");
    // Arguments are read before `repo`, in order, and nothing is sent.
    EXPECT_EQ(refused.said("kilnor.improvement_create", "{}"), "missing `title`");
    // Both `kind` and `labels` are wrong, and the repository is unknown, since neither `repo` nor
    // a working folder is given. The one complaint is about `kind`, which fixes the order of the
    // checks.
    EXPECT_EQ(refused.said("kilnor.improvement_create", R"({"title":"t","kind":"chore","labels":[1]})"),
              "`kind` must be one of BUG, FEATURE, TASK, QUESTION, got `chore`");
    EXPECT_EQ(refused.said("kilnor.improvement_create", R"({"title":")" + std::string(513, 't') + "\"}"),
              "`title` is too long (513 characters; at most 512)");
    EXPECT_EQ(refused.server.requests().size(), 2u);
}

// An update is partial: a field left out of the arguments stays out of the request, so the server
// is not told to change it. With no field given there is nothing to send, and the call is refused.
TEST(KilnorImprovementUpdate, AnEditSendsOnlyTheGivenFieldsAndNamesThem) {
    ImprovementForge forge;
    EXPECT_EQ(forge.said("kilnor.improvement_update", R"({"number":12})"),
              "nothing to change — pass at least one of `title`, `body`, `kind`, `severity`, `labels`");
    EXPECT_TRUE(forge.server.requests().empty());

    // An empty `labels` list counts as a change and is sent as [], unlike labels left out. The
    // answer names the fields in the verb's own order, title before labels, although the arguments
    // had them the other way round.
    forge.server.enqueue(Response::json(200, R"({"number":12,"title":"New","status":"OPEN","labels":[]})"));
    EXPECT_EQ(forge.said("kilnor.improvement_update", R"({"repo":"acme/web","number":12,"labels":[],"title":"New"})"),
              "updated improvement #12 in acme/web (title, labels changed)\n#12 OPEN / — New");
    const auto edit = forge.only_request();
    EXPECT_EQ(edit.method, "PUT");
    EXPECT_EQ(edit.target, kImprovementsOfWeb + "/12");
    EXPECT_EQ(sent_json(edit), json_of(R"({"title":"New","labels":[]})"));

    ImprovementForge lost;
    lost.server.enqueue(Response::json(404, kMissingImprovement));
    EXPECT_EQ(lost.said("kilnor.improvement_update", R"({"repo":"acme/web","number":12,"severity":"low"})"),
              "improvement #12 in repository `acme/web` was not found, or you have no access to it (HTTP 404: not "
              "found)");
    // The edit did go out, with "low" raised to LOW, although the reply was a 404. The body holds
    // just the changed field; repository and number are in the path.
    EXPECT_EQ(sent_json(lost.only_request()), json_of(R"({"severity":"LOW"})"));
}

// One verb serves both directions, with `reopen` choosing the path. Conflicting or unknown
// arguments are refused first, and the success sentence is then put together from the reply and
// the arguments.
TEST(KilnorImprovementClose, ClosingAndReopeningAreCheckedThenConfirmed) {
    struct Refusal {
        std::string args;
        std::string sentence;
    };
    const std::string by_vibe =
        "only a merging vibe records RESOLVED_BY_VIBE — pick COMPLETED, WONT_FIX, DUPLICATE or NOT_PLANNED";
    const std::string for_closing = "`resolution` and `note` are for closing — leave them out with `reopen`";
    // The order of the checks shows in the second row: RESOLVED_BY_VIBE together with `reopen`
    // gets the vibe sentence, not the one about closing. The text "yes" is taken as true for
    // `reopen`. RESOLVED_BY_VIBE is a known word with a refusal of its own, whereas FIXED is not
    // known at all.
    const std::vector<Refusal> refusals{
        {R"({"number":12,"resolution":"resolved-by-vibe"})", by_vibe},
        {R"({"number":12,"resolution":"RESOLVED_BY_VIBE","reopen":true})", by_vibe},
        {R"({"number":12,"reopen":true,"note":"why"})", for_closing},
        {R"({"number":12,"reopen":"yes","resolution":"DUPLICATE"})", for_closing},
        {R"({"number":12,"resolution":"FIXED"})",
         "`resolution` must be one of COMPLETED, WONT_FIX, DUPLICATE, NOT_PLANNED, RESOLVED_BY_VIBE, got `FIXED`"},
        {R"({"number":12,"note":")" + std::string(2'001, 'n') + "\"}",
         "`note` is too long (2001 characters; at most 2000)"},
    };
    ImprovementForge forge;
    // One forge can serve all the refusals, because a request from any of them would break the
    // empty check after the loop.
    for (const Refusal& r : refusals)
        EXPECT_EQ(forge.said("kilnor.improvement_close", r.args), r.sentence) << r.args;
    EXPECT_TRUE(forge.server.requests().empty());

    struct Case {
        std::string args;
        std::string reply;
        std::string target;
        std::string body; // empty: none sent
        std::string answer;
    };
    // The resolution named in the answer falls back in steps. With DUPLICATE asked and none in the
    // reply, the argument is used; with neither, it is COMPLETED, though the request then carries
    // just {}. An empty string in the reply counts as present, so the last sentence ends at "as".
    // The spelling "wont fix" is sent as WONT_FIX.
    const std::vector<Case> cases{
        {R"({"number":12,"reopen":true})", R"({"number":12,"status":"OPEN"})", kImprovementsOfWeb + "/12/reopen", "",
         "reopened improvement #12 in acme/web — now OPEN"},
        {R"({"number":12})", R"({"number":12,"status":"CLOSED"})", kImprovementsOfWeb + "/12/close", "{}",
         "closed improvement #12 in acme/web as COMPLETED"},
        {R"({"number":12,"resolution":"wont fix","note":" dup of #3 "})",
         R"({"number":12,"resolution":"WONT_FIX","resolutionNote":"dup of #3"})", kImprovementsOfWeb + "/12/close",
         R"({"resolution":"WONT_FIX","note":"dup of #3"})",
         "closed improvement #12 in acme/web as WONT_FIX — dup of #3"},
        {R"({"number":12,"resolution":"DUPLICATE"})", R"({"number":12})", kImprovementsOfWeb + "/12/close",
         R"({"resolution":"DUPLICATE"})", "closed improvement #12 in acme/web as DUPLICATE"},
        {R"({"number":12})", R"({"number":12,"resolution":""})", kImprovementsOfWeb + "/12/close", "{}",
         "closed improvement #12 in acme/web as"},
    };
    for (const Case& c : cases) {
        ImprovementForge one;
        one.working_folder = "/work/web";
        one.server.enqueue(Response::json(200, c.reply));
        EXPECT_EQ(one.said("kilnor.improvement_close", c.args), c.answer) << c.args;
        const auto sent = one.only_request();
        EXPECT_EQ(sent.method, "POST") << c.args;
        EXPECT_EQ(sent.target, c.target) << c.args;
        // Reopening sends no body and no content type, while closing sends at least {}. An empty
        // body is not JSON, so it is compared as text and not through sent_json.
        if (c.body.empty()) {
            EXPECT_EQ(sent.body, "") << c.args;
            EXPECT_FALSE(sent.header("content-type")) << c.args;
        } else {
            EXPECT_EQ(sent_json(sent), json_of(c.body)) << c.args;
        }
    }

    ImprovementForge empty;
    empty.server.enqueue(Response::json(200, ""));
    EXPECT_EQ(empty.said("kilnor.improvement_close", R"({"repo":"acme/web","number":12})"),
              "kilnor answered the close with an empty body — the server may still have done it; check "
              "before trying again");
    // Reopening something that is not there gets the same not-found sentence as the other calls on
    // a numbered improvement.
    empty.server.enqueue(Response::json(404, kMissingImprovement));
    EXPECT_EQ(empty.said("kilnor.improvement_close", R"({"repo":"acme/web","number":12,"reopen":true})"),
              "improvement #12 in repository `acme/web` was not found, or you have no access to it (HTTP 404: not "
              "found)");
}
