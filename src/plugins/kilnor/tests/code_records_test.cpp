#include "plugins/kilnor/code/records_json.hpp"
#include "plugins/kilnor/vibes/records_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace code = tallowin::plugins::kilnor_code;
namespace vibes = tallowin::plugins::kilnor_vibes;
namespace json = base::json;

namespace {

template <class T> base::Result<T> forge_read(std::string_view text) { return json::from_text<T>(text); }

// The reader's message when `text` does not read as a T, else "read".
template <class T> std::string forge_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("read") : r.error().message;
}

template <class... T> void forge_expect_defaults_from_empty_object() {
    (
        [] {
            auto r = json::from_text<T>("{}");
            ASSERT_TRUE(r) << json::Record<T>::name << ": " << r.error().message;
            EXPECT_TRUE(*r == T{}) << json::Record<T>::name;
        }(),
        ...);
}

} // namespace

TEST(ForgeRecords, AnEmptyObjectIsEveryRecordAtItsDefaults) {
    forge_expect_defaults_from_empty_object<
        code::DunmarkConversation, code::DunmarkMessage, code::DunmarkVibe, code::ReviewSummary, code::Review,
        code::Comment, code::GateCheck, code::Mergeability, code::Stats, code::Analysis, code::RiskFactor,
        code::FocusArea, code::FileNote, code::AgentReview, code::Finding, code::ConflictFile, code::Estimate,
        code::IcToday, code::Spend, code::Count, code::Consumer, code::RepoSpend, code::BudgetSummary,
        code::SettingsValues, code::EffectiveSettings, code::Fix, code::Insights, vibes::ChainBuild,
        vibes::ChainStep, vibes::Chain, vibes::RefSummary, vibes::VibeFile, vibes::Hunk, vibes::FileDiff, vibes::Step,
        vibes::FixFailure>();
    auto detail = forge_read<code::DunmarkConversationDetail>("{}");
    ASSERT_TRUE(detail) << detail.error().message;
    EXPECT_EQ(*detail, code::DunmarkConversationDetail{});
}

TEST(ForgeRecords, NumbersAreStrictAboutTheirKind) {
    struct Case {
        std::string value;
        std::optional<std::int64_t> reads; // none: refused
    };
    const std::vector<Case> cases = {
        {"3.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"3\"", std::nullopt},
        {"null", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-3", -3},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        auto vibe = forge_read<vibes::Vibe>(R"({"id": "v", "riskScore": )" + c.value + "}");
        if (!c.reads) {
            EXPECT_FALSE(vibe) << c.value;
            continue;
        }
        ASSERT_TRUE(vibe) << c.value << ": " << vibe.error().message;
        EXPECT_EQ(vibe->risk_score, *c.reads);
    }

    auto floats = forge_read<vibes::Vibe>(R"({"id": "v", "agentConfidence": 1, "summary": null})");
    ASSERT_TRUE(floats) << floats.error().message;
    EXPECT_EQ(floats->agent_confidence, 1.0);
    EXPECT_FALSE(floats->summary);
    EXPECT_NE(forge_error<vibes::Vibe>(R"({"id": "v", "closesImprovementNumbers": null})").find("a sequence"),
              std::string::npos);
    EXPECT_NE(forge_error<vibes::Vibe>(R"({"id": "v", "autoMergeArmed": "true"})"), "read");
    EXPECT_NE(forge_error<vibes::Vibe>(R"({"id": "v", "closesImprovementNumbers": ["1"]})"), "read");
}

TEST(ForgeRecords, KeysMatchExactlyAndOnlyOnce) {
    EXPECT_TRUE(forge_error<code::DunmarkConversation>(R"({"title": null, "title": "a"})")
                    .starts_with("duplicate field `title`"));
    EXPECT_TRUE(forge_error<vibes::Vibe>(R"({"id": "a", "id": "a"})").starts_with("duplicate field `id`"));
    // A vibe is one only with its id.
    for (const char* none : {"[]", "{}", R"({"title": "x", "status": "OPEN"})", R"({"error": "gone"})"}) {
        EXPECT_TRUE(forge_error<vibes::RecentVibe>(none).find("missing field `id`") != std::string::npos ||
                    forge_error<vibes::RecentVibe>(none).starts_with("invalid length 0"))
            << none;
        EXPECT_NE(forge_error<vibes::Vibe>(none), "read") << none;
    }
    EXPECT_TRUE(
        forge_error<code::IcToday>(R"({"remaining": 1, "remaining": 2})").starts_with("duplicate field `remaining`"));

    auto skipped = forge_read<vibes::Vibe>(R"({"id": "v", "Title": "x", "labels": {"a": [1, {"b": null}]}, "labels": 2})");
    ASSERT_TRUE(skipped) << skipped.error().message;
    EXPECT_EQ(skipped->title, "");
}

TEST(ForgeRecords, TheArrayFormFollowsTheFieldOrder) {
    auto vibe = forge_read<vibes::Vibe>(R"(["a", "b"])");
    ASSERT_TRUE(vibe) << vibe.error().message;
    EXPECT_EQ(vibe->id, "a");
    EXPECT_EQ(vibe->repository_id, "b");
    EXPECT_EQ(vibe->title, "");

    std::string thirty_one = "[";
    for (int i = 0; i < 31; ++i)
        thirty_one += i ? ",null" : "\"a\"";
    EXPECT_NE(forge_error<vibes::Vibe>(thirty_one + "]"), "read");
    EXPECT_NE(forge_error<vibes::Vibe>(R"("a")").find("struct Vibe"), std::string::npos);
    EXPECT_NE(forge_error<code::GateCheck>("5").find("struct GateCheck"), std::string::npos);

    const std::string review24 =
        R"(["i","h","running","APPROVE","APPROVE",0.9,"s","r",["c"],[{"filePath":"f"}],[["n","k","x"]],"m","e",)"
        R"("t0","t1",7,9,"done",true,"me",false,3,"t2","last"])";
    auto review = forge_read<code::AgentReview>(review24);
    ASSERT_TRUE(review) << review.error().message;
    EXPECT_EQ(review->id, "i");
    EXPECT_EQ(review->confidence, 0.9);
    EXPECT_EQ(review->clamp_reasons, std::vector<std::string>{"c"});
    ASSERT_EQ(review->file_notes.size(), 1U);
    EXPECT_EQ(review->file_notes[0].summary, "x");
    EXPECT_EQ(review->token_cap, 9);
    EXPECT_TRUE(review->wrapped_up);
    EXPECT_EQ(review->step_count, 3);
    EXPECT_EQ(review->last_step_summary, "last");
    auto three = forge_read<code::AgentReview>(R"(["i","h","s"])");
    ASSERT_TRUE(three) << three.error().message;
    EXPECT_EQ(three->status, "s");
    EXPECT_FALSE(three->recommendation);
    EXPECT_NE(forge_error<code::AgentReview>(review24.substr(0, review24.size() - 1) + ",null]"), "read");

    auto factor = forge_read<code::RiskFactor>(R"(["k","n",5,"high","e","s"])");
    ASSERT_TRUE(factor) << factor.error().message;
    EXPECT_EQ(*factor, (code::RiskFactor{"k", "n", 5, "high", "e", "s"}));
    auto check = forge_read<code::GateCheck>(R"(["a","b","pass"])");
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(*check, (code::GateCheck{"a", "b", "pass", false, ""}));
}

TEST(ForgeRecords, AnAliasIsTheSameField) {
    auto review = forge_read<code::Review>(R"({"required": true})");
    ASSERT_TRUE(review) << review.error().message;
    EXPECT_TRUE(review->is_required);
    EXPECT_TRUE(forge_error<code::Review>(R"({"isRequired": true, "required": true})")
                    .starts_with("duplicate field `isRequired`"));
    auto diff = forge_read<vibes::FileDiff>(R"({"binary": true})");
    ASSERT_TRUE(diff) << diff.error().message;
    EXPECT_TRUE(diff->is_binary);
    EXPECT_TRUE(forge_error<vibes::FileDiff>(R"({"binary": true, "isBinary": false})")
                    .starts_with("duplicate field `isBinary`"));
}

TEST(ForgeRecords, SettingsValuesKeepWhatTheyDoNotName) {
    auto own = forge_read<code::SettingsValues>(R"({"fixMode": "AUTO_COMMIT", "maxContinuations": [1, 2], "x": null})");
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(own->fix_mode, "AUTO_COMMIT");
    ASSERT_EQ(own->extra.size(), 2U);
    EXPECT_EQ(json::write(own->extra.at("maxContinuations")), "[1,2]");
    EXPECT_TRUE(own->extra.at("x").is_null());
    EXPECT_EQ(json::to_text(*own), R"({"agentReviewEnabled":null,"fixMode":"AUTO_COMMIT","minMergeConfidence":null,)"
                                   R"("humanReviewRiskThreshold":null,"resolveConflicts":null,)"
                                   R"("maxContinuations":[1,2],"x":null})");

    auto later = forge_read<code::SettingsValues>(R"({"y": 1, "y": 2})");
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(json::write(later->extra.at("y")), "2");
    EXPECT_TRUE(forge_error<code::SettingsValues>(R"({"fixMode": null, "fixMode": "SUGGEST"})")
                    .starts_with("duplicate field `fixMode`"));
    for (const char* text : {"[]", "null", "3"})
        EXPECT_NE(forge_error<code::SettingsValues>(text).find("struct SettingsValues"), std::string::npos) << text;

    // A settings reply without the settings in force is no settings reply:
    // read, `{}` was "reviews off … min merge confidence 0.00".
    for (const char* none : {"{}", R"({"error":"no access"})", R"({"own":{}})", R"({"effective":null})"})
        EXPECT_NE(forge_error<code::ReviewSettings>(none), "read") << none;
    auto settings = forge_read<code::ReviewSettings>(
        R"({"effective": {}, "own": {"fixMode": null, "minMergeConfidence": 0.75}})");
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_FALSE(settings->own.fix_mode);
    EXPECT_EQ(settings->own.min_merge_confidence, 0.75);
    EXPECT_TRUE(settings->own.extra.empty());
    EXPECT_NE(forge_error<code::ReviewSettings>(R"({"effective": {}, "own": null})"), "read");
}

TEST(ForgeRecords, EffectiveSettingsHaveEveryValue) {
    auto effective = forge_read<code::EffectiveSettings>(R"([true,"SUGGEST",0.8,60,false,{"fixMode":"repo"}])");
    ASSERT_TRUE(effective) << effective.error().message;
    EXPECT_EQ(*effective, (code::EffectiveSettings{true, "SUGGEST", 0.8, 60, false, {{"fixMode", "repo"}}}));
    for (const char* text :
         {R"([true,"SUGGEST",0.8,60,false,{},1])", R"({"origins": {"fixMode": 3}})", R"({"origins": null})",
          R"({"agentReviewEnabled": null})", R"({"humanReviewRiskThreshold": 40.5})", R"({"fixMode": null})"})
        EXPECT_NE(forge_error<code::EffectiveSettings>(text), "read") << text;
    auto one = forge_read<code::EffectiveSettings>(R"({"minMergeConfidence": 1})");
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(one->min_merge_confidence, 1.0);
}

TEST(ForgeRecords, GatesBudgetsAndInsightsRefuseNullWhereTheyTakeNone) {
    struct Case {
        std::string (*read)(std::string_view);
        const char* text;
        bool reads;
    };
    const std::vector<Case> cases = {
        {&forge_error<code::Mergeability>, R"({"checks": null})", false},
        {&forge_error<code::Mergeability>, R"({"conflictPaths": [null]})", false},
        {&forge_error<code::Mergeability>, R"({"evaluatedAt": null, "allowedStrategies": ["squash"]})", true},
        {&forge_error<code::GateCheck>, R"({"required": 1})", false},
        {&forge_error<code::GateCheck>, R"(["a","b","c",false,"d","e"])", false},
        {&forge_error<code::Count>, "null", false},
        {&forge_error<code::Consumer>, R"(["c","f","l",5,2,9])", false},
        {&forge_error<code::Insights>, R"({"riskFactors": null})", false},
        {&forge_error<code::Insights>, R"({"fixes": null})", false},
        {&forge_error<code::Insights>, R"({"settings": null})", false},
        {&forge_error<code::Insights>, R"({"vibeId": null})", false},
        {&forge_error<code::Insights>, R"({"riskScore": 12.5})", false},
        {&forge_error<code::Insights>, R"({"analysis": null, "agentReview": null, "quorvelSpend": null})", true},
        {&forge_error<code::Insights>, R"({"agentReview": {"headSha": null}})", false},
        {&forge_error<code::Insights>, R"({"quorvelSpend": {"icBudgetUnavailable": null}})", false},
        {&forge_error<code::BudgetSummary>, R"({"percentUsed": 87.5})", false},
        {&forge_error<code::BudgetSummary>, R"({"triageChecks": null})", false},
        {&forge_error<code::BudgetSummary>, R"({"byConsumer": {}})", false},
        {&forge_error<code::BudgetSummary>, "null", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.read(c.text) == "read", c.reads) << c.text << ": " << c.read(c.text);

    auto count = forge_read<code::Count>("[3]");
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ(*count, (code::Count{3, std::nullopt, std::nullopt}));

    auto insights = forge_read<code::Insights>(
        R"({"analysis": {"stats": {}}, "quorvelSpend": {"estimate": {}}, "fixes": [{"status": "PENDING"}]})");
    ASSERT_TRUE(insights) << insights.error().message;
    ASSERT_TRUE(insights->analysis);
    EXPECT_EQ(insights->analysis->stats, code::Stats{});
    ASSERT_TRUE(insights->quorvel_spend);
    EXPECT_EQ(insights->quorvel_spend->estimate, code::Estimate{});
    EXPECT_FALSE(insights->quorvel_spend->ic_budget_today);
    ASSERT_EQ(insights->fixes.size(), 1U);
    EXPECT_TRUE(insights->fixes[0].pending());
}

TEST(ForgeRecords, ABudgetIsTakenAsSent) {
    auto budget = forge_read<code::BudgetSummary>(
        R"({"percentUsed": 140, "limitTokens": 0, "usedTokens": 900, "state": "USED_UP", "triageChecks": {"used": 3}})");
    ASSERT_TRUE(budget) << budget.error().message;
    EXPECT_EQ(budget->percent_used, 140);
    EXPECT_EQ(budget->limit_tokens, 0);
    EXPECT_EQ(budget->triage_checks, (code::Count{3, std::nullopt, std::nullopt}));
    EXPECT_TRUE(budget->used_up());
    code::BudgetSummary spaced;
    spaced.state = "used up";
    EXPECT_FALSE(spaced.used_up());
    EXPECT_FALSE(code::BudgetSummary{}.limit_tokens);
}

TEST(ForgeRecords, DunmarkRecordsReadIdsOfAnyKindAndNullTextsAsEmpty) {
    auto conversation = forge_read<code::DunmarkConversation>(R"({"id": 17, "status": null, "activeVibeId": ""})");
    ASSERT_TRUE(conversation) << conversation.error().message;
    EXPECT_EQ(conversation->id, "17");
    EXPECT_EQ(conversation->status, "");
    EXPECT_FALSE(conversation->title);
    EXPECT_FALSE(conversation->active_vibe_id);
    EXPECT_NE(forge_error<code::DunmarkConversation>(R"({"title": 5})"), "read");

    auto detail = forge_read<code::DunmarkConversationDetail>(
        R"({"id": "c", "messages": [{"role": null, "createdAt": ""}], "updatedAt": 1700000000, "extra": 1})");
    ASSERT_TRUE(detail) << detail.error().message;
    EXPECT_EQ(detail->conversation.id, "c");
    EXPECT_EQ(detail->conversation.updated_at, "1700000000");
    ASSERT_EQ(detail->messages.size(), 1U);
    EXPECT_EQ(detail->messages[0], code::DunmarkMessage{});
    for (const char* text : {R"({"messages": [], "messages": []})", R"({"id": "a", "id": "b"})", R"({"messages": "x"})",
                             R"({"title": 5, "messages": []})", "[]"})
        EXPECT_NE(forge_error<code::DunmarkConversationDetail>(text), "read") << text;
    auto null_messages = forge_read<code::DunmarkConversationDetail>(R"({"messages": null})");
    ASSERT_TRUE(null_messages) << null_messages.error().message;
    EXPECT_TRUE(null_messages->messages.empty());

    auto vibe = forge_read<code::DunmarkVibe>(R"({"id": "v", "conversationId": 7, "title": null})");
    ASSERT_TRUE(vibe) << vibe.error().message;
    EXPECT_EQ(vibe->conversation_id, "7");
    EXPECT_EQ(vibe->title, "");
}

TEST(ForgeRecords, ChainsAndStepsFailWhole) {
    for (const char* text : {R"({"steps": [{"builds": [null]}]})", R"({"steps": null})", R"({"title": null})",
                             R"({"steps": [{"position": 2.5}]})", R"({"haltReason": null, "haltReason": "x"})"})
        EXPECT_NE(forge_error<vibes::Chain>(text), "read") << text;
    auto chain = forge_read<vibes::Chain>(R"({"steps": [{"position": 2}, {"position": 1, "builds": [["p", "r"]]}]})");
    ASSERT_TRUE(chain) << chain.error().message;
    ASSERT_EQ(chain->steps.size(), 2U);
    EXPECT_EQ(chain->steps[0].position, 2);
    EXPECT_EQ(chain->steps[1].builds.at(0).repository_slug, "r");
    for (const char* text : {R"([{"seq": 4.0}])", R"([{"summary": null}])", R"([null])", R"([{"lineStart": "12"}])"})
        EXPECT_NE(forge_error<std::vector<vibes::Step>>(text), "read") << text;
    EXPECT_NE(forge_error<std::vector<vibes::RefSummary>>(R"([{"sha": null}])"), "read");
    EXPECT_NE(forge_error<std::vector<vibes::RefSummary>>(R"([["a","b","c","d"]])"), "read");
}
