#include "plugins/kilnor_repos/briefing.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using BriefingForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

// Stops right before the character count, which differs from test to test.
const std::string kBriefingHead = "kilnor's briefing for acme/web (generated from the repository; ";

Response markdown(std::string body) { return Response::text(200, std::move(body), "text/markdown; charset=utf-8"); }

} // namespace

TEST(KilnorBriefing, AsksForTextAndShowsItUnderAHeading) {
    BriefingForge forge;
    const std::string start = "# acme/web\n\nA web shop.<br>\n";
    // Padded to exactly 1,234 characters so that the heading has to show a thousands separator.
    const std::string body = start + std::string(1'234 - start.size(), 'w');
    ASSERT_EQ(body.size(), 1'234u);
    // The blanks around the body are trimmed before counting: 1,239 characters are sent, and the
    // heading says 1,234.
    forge.server.enqueue(markdown("\n  " + body + "\n\n"));
    EXPECT_EQ(forge.said("kilnor.briefing", R"({"repo":"acme/web"})"), kBriefingHead + "1,234 characters):\n" + body);
    const auto sent = forge.only_request();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/kilnor/api/repositories/acme/web/context/briefing");
    EXPECT_EQ(sent.header("accept"), std::optional<std::string>("text/markdown, text/plain;q=0.9, */*;q=0.1"));
    EXPECT_EQ(sent.header("authorization"), std::optional<std::string>("Bearer meridel-token"));
    // Returns a position instead of a value so that the order of two headers can be compared. A
    // header that is not there gives the end of the list.
    const auto at = [&](std::string_view name) {
        return std::ranges::find_if(sent.headers, [&](const auto& h) { return h.first == name; });
    };
    // `accept` has to come before `authorization`. Were it absent, its position would be the end
    // and this check would fail.
    EXPECT_LT(at("accept"), at("authorization"));
}

TEST(KilnorBriefing, ALongBriefingIsClippedWithANoteOnAskingForMore) {
    const std::string ten_thousand(10'000, 'b');
    struct Case {
        std::string args;
        std::string body;
        std::string shown; // the body as the answer shows it
        std::string note;  // "" when none
    };
    // `max_chars` defaults to 3,500 and is held between 200 and 3,800, so 50 shows 200 characters
    // and 9,000 shows 3,800. At the upper limit the note no longer suggests raising it. A body of
    // exactly 3,500 characters is not clipped and gets no note.
    const std::vector<Case> cases{
        {"{}", ten_thousand, std::string(3'500, 'b') + "…",
         "\n(clipped at 3,500 of 10,000 characters — raise `max_chars` (up to 3,800) for more)"},
        {R"({"max_chars":3800})", ten_thousand, std::string(3'800, 'b') + "…",
         "\n(clipped at 3,800 of 10,000 characters — as much as one answer holds)"},
        {R"({"max_chars":9000})", ten_thousand, std::string(3'800, 'b') + "…",
         "\n(clipped at 3,800 of 10,000 characters — as much as one answer holds)"},
        {R"({"max_chars":50})", ten_thousand, std::string(200, 'b') + "…",
         "\n(clipped at 200 of 10,000 characters — raise `max_chars` (up to 3,800) for more)"},
        {"{}", std::string(3'500, 'b'), std::string(3'500, 'b'), ""},
        // Counted before cleaning: the bells are gone, yet the note says the briefing was longer.
        {"{}", std::string(3'500, 'b') + std::string(10, '\a'), std::string(3'500, 'b'),
         "\n(clipped at 3,500 of 3,510 characters — raise `max_chars` (up to 3,800) for more)"},
    };
    for (const Case& c : cases) {
        BriefingForge forge;
        // None of the rows passes `repo`; acme/web is worked out from this folder.
        forge.working_folder = "/work/web";
        forge.server.enqueue(markdown(c.body));
        const std::string answer = forge.said("kilnor.briefing", c.args);
        // The heading counts the whole body as sent, not the part shown: 3,500 letters and ten
        // bells make 3,510.
        const std::string count = c.body.size() == 10'000 ? "10,000" : c.body.size() == 3'500 ? "3,500" : "3,510";
        EXPECT_EQ(answer, kBriefingHead + count + " characters):\n" + c.shown + c.note) << c.args;
    }
}

TEST(KilnorBriefing, MissingEmptyAndSignInPagesAreSaidPlainly) {
    struct Case {
        Response reply;
        // A value is an answer, an unexpected one a failure. A briefing that is empty or not
        // generated yet counts as an answer, while an unknown repository is a failure.
        std::expected<std::string, std::string> answer;
    };
    const std::string page_failure = "the server answered with an HTML page, not a briefing — that surface may "
                                     "not be mounted on this Meridel";
    // A 404 means "no briefing yet" only when its message has "generated yet" in that letter case;
    // otherwise the repository is reported as not found. A page is refused when it is typed
    // text/html and also begins, after blanks and in either letter case, with a doctype or html
    // tag. So notes typed as HTML pass, and so does plain text that begins with `<html>`. The last
    // row opens with a bracket like a JSON array but is typed markdown, so it is shown.
    const std::vector<Case> cases{
        {markdown(" \n\t\n "), "kilnor's briefing for acme/web is empty"},
        {Response::json(404, R"({"message":"the briefing was not generated yet"})"),
         "kilnor has no briefing for acme/web yet — context generation is opt-in per repository and may be off for it"},
        {Response::json(404, R"({"message":"no such repository"})"),
         std::unexpected("repository `acme/web` was not found, or you have no access to it (HTTP 404: no such "
                         "repository)")},
        {Response::json(404, R"({"message":"not Generated Yet"})"),
         std::unexpected("repository `acme/web` was not found, or you have no access to it (HTTP 404: not Generated "
                         "Yet)")},
        {Response::text(200, "\n <!DOCTYPE html><html><body>Sign in</body></html>", "text/html; charset=utf-8"),
         std::unexpected(page_failure)},
        {Response::text(200, "<HTML><body>Sign in</body></HTML>", "text/html"), std::unexpected(page_failure)},
        {Response::text(200, "# Notes <br> here", "text/html"), kBriefingHead + "17 characters):\n# Notes <br> here"},
        {Response::text(200, "<html> as plain text", "text/plain"),
         kBriefingHead + "20 characters):\n<html> as plain text"},
        {Response::json(500, R"({"message":"down"})"), std::unexpected("HTTP 500: down")},
        // JSON is no briefing, whatever it holds; an error object's words are said.
        {Response::json(200, R"({"message":"briefings are off"})"),
         std::unexpected("kilnor answered with JSON, not a briefing (briefings are off)")},
        {Response::json(200, R"({"error":{"message":"no access","code":"E403"}})"),
         std::unexpected("kilnor answered with JSON, not a briefing (no access (E403))")},
        {Response::json(200, "{}"), std::unexpected("kilnor answered with JSON, not a briefing")},
        {Response::json(200, R"({"briefing":"# acme"})"), std::unexpected("kilnor answered with JSON, not a briefing")},
        {Response::json(200, "[]"), std::unexpected("kilnor answered with JSON, not a briefing")},
        {Response::json(200, "null"), std::unexpected("kilnor answered with JSON, not a briefing")},
        {Response::json(200, "42"), std::unexpected("kilnor answered with JSON, not a briefing")},
        {Response::json(200, "true"), std::unexpected("kilnor answered with JSON, not a briefing")},
        {markdown("[1]: https://acme.example/doc\n# acme"), kBriefingHead + "36 characters):\n[1]: https://acme.example/doc\n# acme"},
    };
    for (const Case& c : cases) {
        BriefingForge forge;
        forge.server.enqueue(c.reply);
        // `ask` keeps answers and failures apart, which `said` does not, so a right sentence of
        // the wrong kind fails here.
        EXPECT_EQ(forge.ask("kilnor.briefing", R"({"repo":"acme/web"})"), c.answer);
    }
    BriefingForge forge;
    EXPECT_EQ(forge.said("kilnor.briefing", R"({"max_chars":"all"})"),
              "`max_chars` must be a whole number ≥ 0, got `all`");
    EXPECT_EQ(forge.said("kilnor.briefing"),
              "no `repo` given and no working directory to infer it from — pass `repo` as owner/name");
    // Both calls were refused over their arguments, before a request went out.
    EXPECT_TRUE(forge.server.requests().empty());
}
