// Every family's sentence for a failed call or a reply it cannot read, against one table of bodies.

#include "plugins/tests/families.hpp"
#include "rest/tests/error_bodies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plugins_test::family_answer;
using plugins_test::family_reads;
using testing_support::Response;

} // namespace

TEST(FamilyErrors, EveryFamilyShowsOnlyTheServicesMessage) {
    for (const auto& family : family_reads()) {
        for (const auto& body : rest_test::error_bodies()) {
            const auto answer = family_answer(family, body.response);
            const std::string said = answer ? "answered: " + *answer : answer.error();
            const std::string where = family.verb + " / " + body.name;
            EXPECT_NE(said.find(body.shown), std::string::npos) << where << ": " << said;
            if (body.shown.find(':') == std::string::npos) {
                EXPECT_EQ(said.find(body.shown + ":"), std::string::npos) << where << ": " << said;
            }
            EXPECT_TRUE(rest_test::shows_only_the_message(said)) << where << ": " << said;
        }
    }
}

// A reply of the wrong shape is said to be one, never read as an empty or made-up answer.
TEST(FamilyErrors, AReplyOfTheWrongShapeIsSaidInWords) {
    struct Shape {
        std::string name;
        std::string body;
    };
    const std::vector<Shape> shapes = {
        {"an object where a list belongs", R"({"unexpected": true, "items": "not a list"})"},
        {"a string", R"("not a list")"},
        {"a list of strings", R"(["not a record"])"},
        {"a number", "42"},
    };
    for (const auto& family : family_reads()) {
        for (const auto& shape : shapes) {
            const auto answer = family_answer(family, Response::json(200, shape.body));
            const std::string where = family.verb + " / " + shape.name;
            ASSERT_FALSE(answer) << where << " was read as: " << *answer;
            const std::string& said = answer.error();
            for (const char* internal : {"decode:", "invalid type", "expected a sequence", "unexpected", " :: "})
                EXPECT_EQ(said.find(internal), std::string::npos) << where << ": " << said;
            // Said to be the service's answer (or "answered"), and why it did not read.
            EXPECT_NE(said.find("answer"), std::string::npos) << where << ": " << said;
        }
    }
}

// A reply that holds nothing, or an object that is no answer, is never shown
// as an answer (an empty list, "no builds", "no hits").
TEST(FamilyErrors, AReplyThatHoldsNoAnswerIsNeverOne) {
    struct Shape {
        std::string name;
        Response response;
    };
    const std::vector<Shape> shapes = {
        {"null", Response::json(200, "null")},
        {"a blank body", Response::json(200, " \n")},
        {"a 204", Response::text(204, "")},
        {"an empty object", Response::json(200, "{}")},
        {"an error object", Response::json(200, R"({"message":"index down","status":503})")},
    };
    for (const auto& family : family_reads()) {
        for (const auto& shape : shapes) {
            const auto answer = family_answer(family, shape.response);
            EXPECT_FALSE(answer) << family.verb << " / " << shape.name << " was read as: " << *answer;
        }
    }
}
