/*
 * Looking up a person by id, @username or display name is tested here against a chat server whose
 * directory answer each test sets. Ids go straight to a single-user request, while other text
 * becomes a directory query whose answer is then judged for completeness. An exact username is
 * accepted even from a partial answer, but weaker matches need a complete one. Refusals are
 * compared word for word or by their start, so changing the wording in the resolver breaks these
 * tests.
 */
#include "plugins/parlen/people.hpp"
#include "plugins/parlen/tests/chat_stand_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace parlen_test;

namespace {

std::string page(const std::vector<std::string>& users, const std::string& rest = "") {
    // `rest` is pasted in right before the closing brace, so it has to bring its own leading
    // comma.
    return R"({"content":)" + json_list(users) + rest + "}";
}

} // namespace

TEST(ParlenPeople, AnIdIsFetchedAloneAndAnEmptyNameAsksForOne) {
    ChatStandIn chat;
    const auto id = uuid(2, 7);
    // `by_id` has no entry for this id yet, so the answer is a 404; the blanks around the id reach
    // neither the request nor the message.
    const auto missing = pp::resolve_person(chat.api, " " + id + " ");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("person " + id + " was not found, or you have no access to it (HTTP 404"))
        << missing.error();
    EXPECT_EQ(chat.targets(), (std::vector<std::string>{"/api/users/" + id}));

    chat.by_id["/users/" + id] = user(id, "bo", "Bo");
    EXPECT_EQ(pp::resolve_person(chat.api, id).value().username, "bo");
    chat.by_id["/users/" + id] = "";
    EXPECT_NE(pp::resolve_person(chat.api, id).error().find(": it is empty"), std::string::npos);

    for (const char* nobody : {"", "@", " @@ "})
        EXPECT_EQ(pp::resolve_person(chat.api, nobody).error(), "name a person — @username, a name, or an id")
            << nobody;
    // The three requests are the three id lookups above. Text that is empty once blanks and @
    // signs are gone is refused without contacting the server.
    EXPECT_EQ(chat.targets().size(), 3u);
}

TEST(ParlenPeople, ANameIsTakenOnlyFromACompleteAnswerButAnExactUsernameAlways) {
    ChatStandIn chat;
    chat.directory = page({user("u1", "annie", "Ann"), user("u2", "ann", "Ann B")}, R"(,"totalElements":350)");
    // Two of 350 people came back, yet "ann" equals the username of u2, and that settles it. The
    // display name "Ann" of u1 does not compete.
    EXPECT_EQ(pp::resolve_person(chat.api, "@@ann ").value().id, "u2");
    EXPECT_EQ(chat.server.requests().back().target, "/api/users?query=ann&size=200");

    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(user("id" + std::to_string(i), "ann" + std::to_string(i), "N"));
    chat.directory = page(many, R"(,"totalElements":350)");
    const auto partial = pp::resolve_person(chat.api, "ann");
    ASSERT_FALSE(partial);
    EXPECT_TRUE(partial.error().starts_with(
        "`ann` matches 350 people in the directory and only 200 came back, so no match among them can be called unique "
        "— nothing was done. Name the person by exact @username or id; close matches among those read:\n"
        "- @ann0  N  id0\n"))
        << partial.error();
    // The list stops at 12 people: 12 line breaks before them and one before the closing count
    // make 13, and 200 - 12 gives the 188 left over.
    EXPECT_EQ(std::ranges::count(partial.error(), '\n'), 13);
    EXPECT_TRUE(partial.error().ends_with("\n(+188 more)"));

    // Without a total, `last: false` alone marks the answer as partial. The total then falls back
    // to the number read, hence "1 people" and "only 1".
    chat.directory = page({user("u1", "zed", "Ann")}, R"(,"last":false)");
    EXPECT_EQ(
        pp::resolve_person(chat.api, "Ann").error(),
        "`Ann` matches 1 people in the directory and only 1 came back, so no match among them can be called unique "
        "— nothing was done. Name the person by exact @username or id; close matches among those read:\n"
        "- @zed  Ann  u1");
    // One of four people was read and is not close to "Ann", so the refusal points to the search
    // tool instead of listing anyone.
    chat.directory = page({user("u1", "zed", "Zed")}, R"(,"totalElements":4)");
    EXPECT_TRUE(pp::resolve_person(chat.api, "Ann").error().ends_with("or id (parlen.people finds them)."));
}

TEST(ParlenPeople, ACompleteAnswerDecidesByHandleThenNameThenPrefix) {
    ChatStandIn chat;
    struct Case {
        std::string directory;
        std::string text;
        std::string answer; // the id taken, or the start of the refusal
    };
    // The first case shows that usernames are compared without their @ part: "ann@x" and "ANN@y"
    // both match "ann", and the display name "Ann" on the second does not break the tie. The next
    // two are decided by a display name, trimmed and ignoring case, and by a username prefix where
    // "änn" also matches "Ä". In the fourth, the suggested search drops "@acme" from the query.
    const std::vector<Case> cases{
        {page({user("a", "ann@x", "Other"), user("b", "ANN@y", "Ann")}), "ann",
         "`ann` could be 2 people, so nothing was done — use one of these usernames or ids:\n- @ann  Other  a\n- @ANN  "
         "Ann  b"},
        {page({user("a", "zed", " ann lee "), user("b", "annabel", "Bel")}), "Ann Lee", "a"},
        {page({user("a", "zed", "Zed"), user("b", "Ännabel", "Bel")}, R"(,"last":true)"), "änn", "b"},
        {page({user("a", "zed", "Zed")}), "ann@acme",
         "nobody with the username or name `ann@acme` — parlen.people {query: \"ann\"} searches the directory"},
        // A directory that answered nothing did not say nobody matches.
        {"", "ann", "the service answered something tallowin does not understand for this call: it is empty"},
        {"null", "ann", "the service answered something tallowin does not understand for this call: it is empty"},
        {"{}", "ann", "the service answered something tallowin does not understand for this call: it has no `content`"},
        {page({}) + " []", "ann", "the service answered something tallowin does not understand for this call: it is not JSON"},
    };
    for (const auto& [directory, text, answer] : cases) {
        chat.directory = directory;
        const auto got = pp::resolve_person(chat.api, text);
        // `answer` has two readings: the exact id on success, the start of the message on refusal.
        // A case that switches outcome therefore still fails here.
        if (got)
            EXPECT_EQ(got->id, answer) << directory;
        else
            EXPECT_TRUE(got.error().starts_with(answer)) << directory << " → " << got.error();
    }

    // Thirteen is the smallest list that gets cut: 12 are shown and the last line counts the one
    // left.
    std::vector<pp::User> thirteen(13, pp::User{"i", "h", "N", std::nullopt, ""});
    const auto choices = pp::person_choices("x", thirteen);
    EXPECT_EQ(std::ranges::count(choices, '\n'), 13);
    EXPECT_TRUE(choices.ends_with("\n(+1 more)"));

    chat.directory = page({});
    (void)pp::resolve_person(chat.api, "a b&#é");
    // The query is percent-encoded byte by byte, so é becomes its two UTF-8 bytes C3 and A9, and &
    // or # cannot end the parameter early.
    EXPECT_EQ(chat.server.requests().back().target, "/api/users?query=a%20b%26%23%C3%A9&size=200");
}
