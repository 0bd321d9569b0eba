#include "hub/kilnor_repos/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kr = tallowin::hub::kilnor_repos;

namespace {

// The improvement the text reads as; `why` gets the reader's sentence when it refuses.
std::optional<kr::Improvement> improvement_from(const std::string& text, std::string* why = nullptr) {
    auto read = kr::read_forge_record<kr::Improvement>(text);
    if (!read) {
        if (why) *why = read.error().message;
        return std::nullopt;
    }
    return *read;
}

} // namespace

TEST(KilnorImprovementRecord, LenientFieldsTakeAnyValueAndOptionalsKeepEmptyApart) {
    struct Case {
        std::string text;
        std::string id;
        std::optional<std::string> closed_at;
        std::optional<std::string> body;
    };
    const std::vector<Case> cases{
        {R"({"number":1,"id":42})", "42", std::nullopt, std::nullopt},
        {R"({"number":1,"id":true,"closedAt":""})", "true", std::nullopt, std::nullopt},
        {R"({"number":1,"id":null,"closedAt":5,"body":""})", "", "5", ""},
        {R"({"number":1,"id":{"b":1,"a":2},"closedAt":"2026-11-30T10:00:00Z","body":null})", R"({"a":2,"b":1})",
         "2026-11-30T10:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = improvement_from(c.text);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(read->id, c.id) << c.text;
        EXPECT_EQ(read->closed_at, c.closed_at) << c.text;
        EXPECT_EQ(read->body, c.body) << c.text;
    }
    const auto vibe = improvement_from(R"({"resolvedByVibeId":"","resolution":"","number":-3,"status":"open"})");
    ASSERT_TRUE(vibe);
    EXPECT_FALSE(vibe->resolved_by_vibe_id);
    EXPECT_EQ(vibe->resolution, std::optional<std::string>(""));
    EXPECT_EQ(vibe->number, -3);
    EXPECT_EQ(vibe->status, "open");
    EXPECT_EQ(improvement_from(R"({"number":0})"), kr::Improvement{});
    EXPECT_EQ(improvement_from(R"({"number":0,"labels":null,"Title":"x"})"), kr::Improvement{});
    // An improvement is one only with its number.
    for (const std::string text : {"{}", R"({"title":"Crash","status":"OPEN"})", R"({"error":"gone"})"}) {
        std::string why;
        EXPECT_FALSE(improvement_from(text, &why)) << text;
        EXPECT_NE(why.find("missing field `number`"), std::string::npos) << text << " → " << why;
    }
}

TEST(KilnorImprovementRecord, TheArrayFormFillsFieldsInOrderUpToSeventeen) {
    const auto short_form = improvement_from(R"(["i-1", 12, "Crash on start"])");
    ASSERT_TRUE(short_form);
    EXPECT_EQ(short_form->id, "i-1");
    EXPECT_EQ(short_form->number, 12);
    EXPECT_EQ(short_form->title, "Crash on start");
    EXPECT_FALSE(short_form->body);
    const std::string seventeen = R"([1,2,"t","b","OPEN","HIGH","BUG",["x"],"u","U","c","d",7,"urn","DONE","n",9])";
    const auto whole = improvement_from(seventeen);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->resolved_by_vibe_id, std::optional<std::string>("9"));
    EXPECT_EQ(whole->closed_at, std::optional<std::string>("7"));
    EXPECT_EQ(whole->labels, std::vector<std::string>{"x"});
}

TEST(KilnorImprovementRecord, AValueOfTheWrongKindOrAKeyTwiceRefusesTheReply) {
    struct Case {
        std::string text;
        std::string words; // what the refusal names
    };
    const std::vector<Case> cases{
        {R"({"number":"3"})", "invalid type"},
        {R"({"number":7.0})", ""},
        {R"([1,2,"t","b","OPEN","HIGH","BUG",[],"u","U","c","d",7,"urn","DONE","n",9,0])", ""},
        {R"({"number":1,"title":"a","title":"a"})", "duplicate field `title`"},
        {R"({"labels":[1]})", "invalid type"},
        {R"({"labels":["a",null]})", "invalid type"},
        {"null", ""},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto read = improvement_from(c.text, &why);
        EXPECT_FALSE(read) << c.text;
        EXPECT_NE(why.find(c.words), std::string::npos) << c.text << " → " << why;
    }
    EXPECT_FALSE(kr::read_forge_record<std::vector<kr::Improvement>>("[{}, null]"));
    auto none = kr::read_forge_record<std::vector<kr::Improvement>>("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}
