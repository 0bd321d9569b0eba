// Every family's writes against one table of replies that do not say the
// change was made: none is reported done, and where the request went out the
// sentence says to check before trying again.

#include "plugins/tests/families.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using plugins_test::FamilyCall;
using plugins_test::made_from_source;
using testing_support::Response;
namespace p = tallowin::plugins;

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Writes whose first request is the change itself.
std::vector<FamilyCall> family_writes() {
    // An adapter: this plug-in takes its client source inside an options struct, so
    // `made_from_source` is not used for it. The two below do the same for their own constructors.
    const auto torvane = [](plugins_test::FamilySource s) {
        return std::make_unique<p::torvane::TorvanePlugin>(p::torvane::TorvanePlugin::Options{.client = std::move(s)});
    };
    const auto epistra = [](plugins_test::FamilySource s) {
        return std::make_unique<p::EpistraPlugin>(std::nullopt, std::move(s));
    };
    const auto vibes = [](plugins_test::FamilySource s) {
        p::kilnor_vibes::KilnorVibesPlugin::Options o;
        o.client = std::move(s);
        return std::make_unique<p::kilnor_vibes::KilnorVibesPlugin>(std::move(o));
    };
    // `parlen.react` stands here twice because `remove` turns the same verb into the opposite
    // change, and both directions must treat a doubtful reply alike.
    return {
        {"kilnor.vibe_update", std::string(R"({"vibe":")") + kUuid + R"(","title":"New"})", vibes},
        {"briskel.issue_create", R"({"project":"AB","title":"x"})", made_from_source<p::BriskelPlugin>()},
        {"kilnor.repo_create", R"({"slug":"acme/site"})", made_from_source<p::KilnorReposPlugin>()},
        {"parlen.react", std::string(R"({"message":")") + kUuid + R"(","emoji":":tada:"})",
         made_from_source<p::ParlenPlugin>()},
        {"parlen.react", std::string(R"({"message":")") + kUuid + R"(","emoji":":tada:","remove":true})",
         made_from_source<p::ParlenPlugin>()},
        {"epistra.post", std::string(R"({"enclave_id":")") + kUuid + R"(","body":"hello"})", epistra},
        {"torvane.assignment_decide", std::string(R"({"assignment":")") + kUuid + R"(","action":"approve"})", torvane},
    };
}

} // namespace

TEST(FamilyWrites, AReplyThatDoesNotSayDoneIsNeverDone) {
    const std::string page = "<!DOCTYPE html><html><head><title>Sign in</title></head><body>who?</body></html>";
    struct Shape {
        std::string name;
        Response response;
        bool sent; // the request reached the server, so the change may have been made
    };
    // A good status is not enough: the first three shapes answer 200 or 201, and the third even
    // begins with an id before it breaks off. The sign-in page is the one shape that must fail
    // without the advice to check.
    const std::vector<Shape> shapes = {
        {"a sign-in page", Response::text(200, page, "text/html"), false},
        {"a reset after the head", Response::json(200, "").cut_short(), true},
        {"half a body", Response::json(201, R"({"id":"x","ti)").cut_short(), true},
        {"a 500", Response::json(500, R"({"message":"boom"})"), true},
        {"a 502", Response::text(502, "Bad gateway"), true},
    };
    for (const auto& family : family_writes()) {
        for (const auto& shape : shapes) {
            const auto answer = plugins_test::family_answer(family, shape.response);
            const std::string where = family.verb + " / " + shape.name;
            // The message dereferences `answer`, which is fine because it is evaluated only when
            // the assertion fails, that is, when there is a value.
            ASSERT_FALSE(answer) << where << " was reported as: " << *answer;
            // Compared both ways: the advice must be there when `sent` is true and must be missing
            // when it is false, so adding it to all errors would fail too.
            EXPECT_EQ(answer.error().find("check before trying again") != std::string::npos, shape.sent)
                << where << ": " << answer.error();
        }
    }
}
