#include "plugins/epistra/posts.hpp"

#include "plugins/util/when.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace epistra = tallowin::plugins::epistra;
using base::json::Value;

namespace {

Value json(const std::string& text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

std::vector<std::string> ids_newest_first(const Value& list) {
    std::vector<const Value*> posts;
    for (const Value& post : *list.as_array())
        posts.push_back(&post);
    epistra::sort_newest_first(posts);
    std::vector<std::string> ids;
    for (const Value* post : posts)
        ids.push_back(post->find("id") ? *post->find("id")->as_string() : "-");
    return ids;
}

} // namespace

TEST(EpistraPosts, NewestFirstToTheMillisecondWithTiesInReplyOrderAndUnreadableTimesLast) {
    const Value posts = json(R"([
        {"id":"number","createdAt":1791900000},
        {"id":"a","createdAt":"2026-10-06T15:00:00Z"},
        {"id":"none"},
        {"id":"b","createdAt":"2026-10-06T15:00:00.900Z"},
        {"id":"yesterday","createdAt":"yesterday"},
        {"id":"c","createdAt":"2026-10-06T15:00:00.9004Z"},
        {"id":"later","createdAt":"2026-10-06T08:00:01-07:00"},
        7
    ])");
    // b and c fall in one millisecond and keep the order they came in.
    EXPECT_EQ(ids_newest_first(posts),
              (std::vector<std::string>{"later", "b", "c", "a", "number", "none", "yesterday", "-"}));
}

TEST(EpistraPosts, ALineShowsIdWhoWhenItsMarksAndTheText) {
    const std::string age = tallowin::plugins::util::when("2026-10-06T15:00:00Z");
    struct Case {
        std::string post;
        std::string line;
    };
    const std::vector<Case> cases{
        {R"({"id":"p1","postKind":"member","authorIdentityId":"0123456789abcdef","createdAt":"2026-10-06T15:00:00Z",
             "body":"hello\n  world"})",
         "p1 · 01234567 · " + age + ": hello world"},
        {R"({"id":"p2","postKind":"SYSTEM","body":"joined"})", "p2 · system · ?: joined"},
        {R"({"id":"p3","postKind":"AutomatedAgentKindLong","body":"x"})", "p3 · automatedagentki… · ?: x"},
        {R"({"id":"p4","body":"   "})", "p4 · unknown · ?: (no text)"},
        {R"({"postKind":null,"authorIdentityId":7,"createdAt":5})", "? · unknown · ?: (no text)"},
        {R"({"id":"p5","authorIdentityId":"ab","parentPostId":"","pinned":"yes","editedAt":null,"body":"b"})",
         "p5 · ab · ?: b"},
        {R"({"id":"p6","authorIdentityId":"ab","parentPostId":"9f2504e0-4f89-41d3-9a0c-0305e82c3301","pinned":true,
             "hiddenBySteward":true,"editedAt":"2026-10-06T15:01:00Z","body":"b"})",
         "p6 · ab · ? · reply to 9f2504e0 · pinned · hidden by a steward · edited: b"},
        {R"({"id":"p7","createdAt":"not a time","body":"\u001b[31mred\u202e"})", "p7 · unknown · not a time: red"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(epistra::post_line(json(c.post)), c.line) << c.post;

    const std::string long_body(250, 'x');
    const std::string line = epistra::post_line(json(R"({"id":"p","body":")" + long_body + "\"}"));
    EXPECT_EQ(line, "p · unknown · ?: " + std::string(200, 'x') + "…");
}
