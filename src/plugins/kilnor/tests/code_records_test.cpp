/*
 * Feeds short JSON texts to the forge's record tables and checks what reads, what is refused and
 * often with which message. forge_read returns the value for tests that look at fields.
 * forge_error returns the message, or "read" on success, and its plain signature lets a table of
 * cases hold one function pointer per record type. Between them the tests fix the rules for
 * required fields, number kinds, repeated keys, the array form, aliases, unknown keys and null.
 */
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

// The settings in force, each of them.
constexpr const char* kEffective = R"({"agentReviewEnabled": true, "fixMode": "SUGGEST", "minMergeConfidence": 0.8,)"
                                   R"( "humanReviewRiskThreshold": 60, "resolveConflicts": false})";

// The fold calls one lambda per type. ASSERT_TRUE returns only from the lambda it stands in, so a
// type that does not read is reported and the types after it are still checked.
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

// The parts a record is made of may each be empty.
TEST(ForgeRecords, AnEmptyObjectIsAPartAtItsDefaults) {
    forge_expect_defaults_from_empty_object<code::DunmarkMessage, code::Stats, code::Estimate, code::IcToday,
                                            code::Spend, code::Count, code::SettingsValues, vibes::ChainBuild,
                                            vibes::Hunk, vibes::FileDiff>();
}

// A reply without the fields that make a record (`{}`, an error object, an
// empty array) is no record: read, it would be a made-up answer.
TEST(ForgeRecords, ARecordIsOneOnlyWithItsOwnFields) {
    struct Case {
        std::string (*read)(std::string_view);
        const char* least; // the record with only what it may not be without
        const char* missing;
    };
    // Where a record needs several fields, `missing` is the one reported first. BudgetSummary
    // needs state and usedTokens, for example, and reading "{}" complains of state.
    const std::vector<Case> cases = {
        {&forge_error<code::DunmarkConversation>, R"({"id": "c"})", "id"},
        {&forge_error<code::DunmarkConversationDetail>, R"({"id": "c"})", "id"},
        {&forge_error<code::DunmarkVibe>, R"({"id": "v"})", "id"},
        {&forge_error<code::ReviewSummary>, R"({"id": "r"})", "id"},
        {&forge_error<code::Review>, R"({"id": "r"})", "id"},
        {&forge_error<code::Comment>, R"({"id": "c"})", "id"},
        {&forge_error<code::GateCheck>, R"({"label": "tests"})", "label"},
        {&forge_error<code::Mergeability>, R"({"mergeable": false})", "mergeable"},
        {&forge_error<code::Analysis>, R"({"status": "done"})", "status"},
        {&forge_error<code::RiskFactor>, R"({"ruleName": "big change"})", "ruleName"},
        {&forge_error<code::FocusArea>, R"({"filePath": "f"})", "filePath"},
        {&forge_error<code::FileNote>, R"({"filePath": "f"})", "filePath"},
        {&forge_error<code::AgentReview>, R"({"id": "r"})", "id"},
        {&forge_error<code::Finding>, R"({"id": "f"})", "id"},
        {&forge_error<code::ConflictFile>, R"({"path": "p"})", "path"},
        {&forge_error<code::Consumer>, R"({"label": "Wren"})", "label"},
        {&forge_error<code::RepoSpend>, R"({"slug": "o/n"})", "slug"},
        {&forge_error<code::BudgetSummary>, R"({"state": "ok", "usedTokens": 0})", "state"},
        {&forge_error<code::EffectiveSettings>, kEffective, "agentReviewEnabled"},
        {&forge_error<code::Fix>, R"({"id": "f"})", "id"},
        {&forge_error<code::Insights>, R"({"vibeId": "v"})", "vibeId"},
        {&forge_error<vibes::Vibe>, R"({"id": "v"})", "id"},
        {&forge_error<vibes::RecentVibe>, R"({"id": "v"})", "id"},
        {&forge_error<vibes::ChainStep>, R"({"vibeId": "v"})", "vibeId"},
        {&forge_error<vibes::Chain>, R"({"id": "c"})", "id"},
        {&forge_error<vibes::RefSummary>, R"({"name": "main"})", "name"},
        {&forge_error<vibes::VibeFile>, R"({"filePath": "f"})", "filePath"},
        {&forge_error<vibes::Step>, R"({"seq": 1})", "seq"},
        {&forge_error<vibes::FixFailure>, R"({"fixId": "f"})", "fixId"},
        {&forge_error<vibes::Dispatch>, R"({"dispatched": false})", "dispatched"},
        {&forge_error<vibes::FileSource>, R"({"path": "p"})", "path"},
        {&forge_error<vibes::InsightRun>, R"({"status": "QUEUED"})", "status"},
        {&forge_error<vibes::QuorvelLog>, R"({"reviewId": "r"})", "reviewId"},
        {&forge_error<vibes::RepoAgent>, R"({"agentRef": ""})", "agentRef"},
        {&forge_error<vibes::RefBundle>, R"({"branches": []})", "branches"},
        {&forge_error<vibes::VibeBuild>, R"({"id": "b"})", "id"},
        {&forge_error<vibes::VibeDetail>, R"({"vibe": {"id": "v"}})", "vibe"},
        {&forge_error<vibes::Compare>, R"({"files": []})", "files"},
        {&forge_error<vibes::SaveResult>, R"({"vibe": {"id": "v"}})", "vibe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(c.least), "read") << c.least << ": " << c.read(c.least);
        const std::string missing = std::string("missing field `") + c.missing + "`";
        // The error objects hold only keys the records do not know, and unknown keys are skipped.
        // Without a required field, such a reply would read as a record full of defaults. The
        // check is on the start of the message, leaving room for more text after the field name.
        for (const char* none : {"{}", R"({"error": "gone"})", R"({"message": "no access", "code": 403})"})
            EXPECT_TRUE(c.read(none).starts_with(missing)) << c.least << " from " << none << ": " << c.read(none);
        // An empty array is the positional form with no elements. It fails with a different
        // message than an empty object, so only the refusal is checked.
        EXPECT_NE(c.read("[]"), "read") << c.least;
    }
}

TEST(ForgeRecords, NumbersAreStrictAboutTheirKind) {
    struct Case {
        std::string value;
        std::optional<std::int64_t> reads; // none: refused
    };
    // 3.0 and 1e3 are whole in value but written as floating-point numbers, so an integer field
    // refuses them. 9223372036854775808 is one more than a signed 64-bit integer holds and is
    // refused rather than wrapped or rounded. The last two cases are the largest and smallest
    // values that fit.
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
        // The value is pasted in as raw text, so the reader sees its exact spelling; building it
        // as a number first would lose the difference between 3 and 3.0.
        auto vibe = forge_read<vibes::Vibe>(R"({"id": "v", "riskScore": )" + c.value + "}");
        if (!c.reads) {
            EXPECT_FALSE(vibe) << c.value;
            continue;
        }
        ASSERT_TRUE(vibe) << c.value << ": " << vibe.error().message;
        EXPECT_EQ(vibe->risk_score, *c.reads);
    }

    // Strictness runs one way: a floating-point field takes the integer 1 as 1.0. An optional text
    // takes null as none.
    auto floats = forge_read<vibes::Vibe>(R"({"id": "v", "agentConfidence": 1, "summary": null})");
    ASSERT_TRUE(floats) << floats.error().message;
    EXPECT_EQ(floats->agent_confidence, 1.0);
    EXPECT_FALSE(floats->summary);
    // A list is not optional, so null is refused with a message that asks for a sequence. Booleans
    // and list elements are equally strict, and neither "true" nor "1" in quotes is converted.
    EXPECT_NE(forge_error<vibes::Vibe>(R"({"id": "v", "closesImprovementNumbers": null})").find("a sequence"),
              std::string::npos);
    EXPECT_NE(forge_error<vibes::Vibe>(R"({"id": "v", "autoMergeArmed": "true"})"), "read");
    EXPECT_NE(forge_error<vibes::Vibe>(R"({"id": "v", "closesImprovementNumbers": ["1"]})"), "read");
}

TEST(ForgeRecords, KeysMatchExactlyAndOnlyOnce) {
    // A null counts as the first appearance of a key, so a later value is a duplicate and not a
    // correction. The duplicate is reported although the required id is missing too, so it is
    // found first.
    EXPECT_TRUE(forge_error<code::DunmarkConversation>(R"({"title": null, "title": "a"})")
                    .starts_with("duplicate field `title`"));
    // Two equal values are still a duplicate.
    EXPECT_TRUE(forge_error<vibes::Vibe>(R"({"id": "a", "id": "a"})").starts_with("duplicate field `id`"));
    // A vibe is one only with its id.
    for (const char* none : {"[]", "{}", R"({"title": "x", "status": "OPEN"})", R"({"error": "gone"})"}) {
        // Two messages are possible: the objects lack `id`, while the empty array is too short and
        // reports its length.
        EXPECT_TRUE(forge_error<vibes::RecentVibe>(none).find("missing field `id`") != std::string::npos ||
                    forge_error<vibes::RecentVibe>(none).starts_with("invalid length 0"))
            << none;
        EXPECT_NE(forge_error<vibes::Vibe>(none), "read") << none;
    }
    EXPECT_TRUE(
        forge_error<code::IcToday>(R"({"remaining": 1, "remaining": 2})").starts_with("duplicate field `remaining`"));

    // "Title" differs from "title" in case, so it is an unknown key and the title stays empty.
    // Unknown keys may hold any nested value and may even repeat, as labels does here; the
    // duplicate rule covers known fields only.
    auto skipped = forge_read<vibes::Vibe>(R"({"id": "v", "Title": "x", "labels": {"a": [1, {"b": null}]}, "labels": 2})");
    ASSERT_TRUE(skipped) << skipped.error().message;
    EXPECT_EQ(skipped->title, "");
}

TEST(ForgeRecords, TheArrayFormFollowsTheFieldOrder) {
    // In the array form the position stands for the key: the first element is the id and the
    // second the repository id. An array may stop early, and the fields after its end keep their
    // defaults.
    auto vibe = forge_read<vibes::Vibe>(R"(["a", "b"])");
    ASSERT_TRUE(vibe) << vibe.error().message;
    EXPECT_EQ(vibe->id, "a");
    EXPECT_EQ(vibe->repository_id, "b");
    EXPECT_EQ(vibe->title, "");

    // Builds an array of 31 elements, the text "a" and then 30 nulls. The test asks only that it
    // is refused, not with which message.
    std::string thirty_one = "[";
    for (int i = 0; i < 31; ++i)
        thirty_one += i ? ",null" : "\"a\"";
    EXPECT_NE(forge_error<vibes::Vibe>(thirty_one + "]"), "read");
    // A bare text or number is neither an object nor an array, and the message then names the
    // record that was expected.
    EXPECT_NE(forge_error<vibes::Vibe>(R"("a")").find("struct Vibe"), std::string::npos);
    EXPECT_NE(forge_error<code::GateCheck>("5").find("struct GateCheck"), std::string::npos);

    // One element for each of the 24 fields, in table order. The tenth element lists an object and
    // the eleventh an array, so records nested in an array-form record may take either form.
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
    // The token cap is the 17th element and the step count the 22nd. Moving a field in the table
    // would shift these values, which is why the test reads fields from the start, the middle and
    // the end.
    EXPECT_EQ(review->token_cap, 9);
    EXPECT_TRUE(review->wrapped_up);
    EXPECT_EQ(review->step_count, 3);
    EXPECT_EQ(review->last_step_summary, "last");
    // Three elements set the id, the head and the status, and the recommendation stays none.
    auto three = forge_read<code::AgentReview>(R"(["i","h","s"])");
    ASSERT_TRUE(three) << three.error().message;
    EXPECT_EQ(three->status, "s");
    EXPECT_FALSE(three->recommendation);
    // Drops the closing bracket and adds a 25th element. Even a null there is one element too
    // many.
    EXPECT_NE(forge_error<code::AgentReview>(review24.substr(0, review24.size() - 1) + ",null]"), "read");

    auto factor = forge_read<code::RiskFactor>(R"(["k","n",5,"high","e","s"])");
    ASSERT_TRUE(factor) << factor.error().message;
    // Whole records are compared, so two neighbouring texts swapped in the table would show up
    // here.
    EXPECT_EQ(*factor, (code::RiskFactor{"k", "n", 5, "high", "e", "s"}));
    auto check = forge_read<code::GateCheck>(R"(["a","b","pass"])");
    ASSERT_TRUE(check) << check.error().message;
    // The last two fields were not sent and have their defaults, false and an empty text.
    EXPECT_EQ(*check, (code::GateCheck{"a", "b", "pass", false, ""}));
}

TEST(ForgeRecords, AnAliasIsTheSameField) {
    auto review = forge_read<code::Review>(R"({"id": "r", "required": true})");
    ASSERT_TRUE(review) << review.error().message;
    EXPECT_TRUE(review->is_required);
    // Both spellings fill one field, so sending both is a duplicate even when the values agree.
    // The message uses the main name, not the alias.
    EXPECT_TRUE(forge_error<code::Review>(R"({"isRequired": true, "required": true})")
                    .starts_with("duplicate field `isRequired`"));
    auto diff = forge_read<vibes::FileDiff>(R"({"binary": true})");
    ASSERT_TRUE(diff) << diff.error().message;
    EXPECT_TRUE(diff->is_binary);
    // Here the alias comes first and the main name second, and the message still says `isBinary`.
    EXPECT_TRUE(forge_error<vibes::FileDiff>(R"({"binary": true, "isBinary": false})")
                    .starts_with("duplicate field `isBinary`"));
}

TEST(ForgeRecords, SettingsValuesKeepWhatTheyDoNotName) {
    auto own = forge_read<code::SettingsValues>(R"({"fixMode": "AUTO_COMMIT", "maxContinuations": [1, 2], "x": null})");
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(own->fix_mode, "AUTO_COMMIT");
    // Only the two unknown keys are kept; fixMode has a field of its own and is not copied into
    // extra. A null under an unknown key is kept as a null, not dropped.
    ASSERT_EQ(own->extra.size(), 2U);
    EXPECT_EQ(json::write(own->extra.at("maxContinuations")), "[1,2]");
    EXPECT_TRUE(own->extra.at("x").is_null());
    // Writing puts the named settings first, with null for those not set, and the kept keys after
    // them. The text written is therefore longer than the text read, but it loses none of the keys
    // sent.
    EXPECT_EQ(json::to_text(*own), R"({"agentReviewEnabled":null,"fixMode":"AUTO_COMMIT","minMergeConfidence":null,)"
                                   R"("humanReviewRiskThreshold":null,"resolveConflicts":null,)"
                                   R"("maxContinuations":[1,2],"x":null})");

    // A repeated unknown key is no error and its last value wins, so y is 2. A repeated named
    // setting is refused as in the other records.
    auto later = forge_read<code::SettingsValues>(R"({"y": 1, "y": 2})");
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(json::write(later->extra.at("y")), "2");
    EXPECT_TRUE(forge_error<code::SettingsValues>(R"({"fixMode": null, "fixMode": "SUGGEST"})")
                    .starts_with("duplicate field `fixMode`"));
    // This record has no array form, so even an empty array is refused, with the message that
    // names the expected record.
    for (const char* text : {"[]", "null", "3"})
        EXPECT_NE(forge_error<code::SettingsValues>(text).find("struct SettingsValues"), std::string::npos) << text;

    // A settings reply without the settings in force is no settings reply:
    // read, `{}` was "reviews off … min merge confidence 0.00".
    for (const char* none : {"{}", R"({"error":"no access"})", R"({"own":{}})", R"({"effective":null})",
                             R"({"effective":{}})", R"({"effective":{"agentReviewEnabled":false}})"})
        EXPECT_NE(forge_error<code::ReviewSettings>(none), "read") << none;
    // The two parts differ: `effective` must hold each of its required settings, while `own` may
    // leave some out or set them to null. An `own` that is itself null is refused further down.
    auto settings = forge_read<code::ReviewSettings>(std::string(R"({"effective": )") + kEffective +
                                                     R"(, "own": {"fixMode": null, "minMergeConfidence": 0.75}})");
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_FALSE(settings->own.fix_mode);
    EXPECT_EQ(settings->own.min_merge_confidence, 0.75);
    EXPECT_TRUE(settings->own.extra.empty());
    EXPECT_NE(forge_error<code::ReviewSettings>(std::string(R"({"effective": )") + kEffective + R"(, "own": null})"),
              "read");
}

TEST(ForgeRecords, EffectiveSettingsHaveEveryValue) {
    // The sixth element maps the name of a setting to the text saying where its value comes from.
    auto effective = forge_read<code::EffectiveSettings>(R"([true,"SUGGEST",0.8,60,false,{"fixMode":"repo"}])");
    ASSERT_TRUE(effective) << effective.error().message;
    EXPECT_EQ(*effective, (code::EffectiveSettings{true, "SUGGEST", 0.8, 60, false, {{"fixMode", "repo"}}}));
    // The first text has a seventh element, one more than there are fields. The others put null or
    // a value of the wrong kind in a field that takes neither, such as 40.5 for the whole-number
    // threshold.
    for (const char* text :
         {R"([true,"SUGGEST",0.8,60,false,{},1])", R"({"origins": {"fixMode": 3}})", R"({"origins": null})",
          R"({"agentReviewEnabled": null})", R"({"humanReviewRiskThreshold": 40.5})", R"({"fixMode": null})"})
        EXPECT_NE(forge_error<code::EffectiveSettings>(text), "read") << text;
    // An empty fixMode and a threshold of 0 are accepted: a setting must be present and of the
    // right kind, and these values are not taken for missing. The origins may be left out.
    auto one = forge_read<code::EffectiveSettings>(
        R"({"agentReviewEnabled": true, "fixMode": "", "minMergeConfidence": 1, "humanReviewRiskThreshold": 0,)"
        R"( "resolveConflicts": false})");
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(one->min_merge_confidence, 1.0);
}

TEST(ForgeRecords, GatesBudgetsAndInsightsRefuseNullWhereTheyTakeNone) {
    struct Case {
        std::string (*read)(std::string_view);
        const char* text;
        bool reads;
    };
    // Null is accepted where a field may be none, as with evaluatedAt, analysis, agentReview and
    // quorvelSpend. It is refused for lists, for settings and for fields inside a nested record,
    // and one bad nested field refuses the whole reply. Whole-number fields refuse fractions such
    // as 12.5 and 87.5, and the arrays with six elements are refused as well.
    const std::vector<Case> cases = {
        {&forge_error<code::Mergeability>, R"({"vibeId": "v", "mergeable": true, "checks": null})", false},
        {&forge_error<code::Mergeability>, R"({"vibeId": "v", "mergeable": true, "conflictPaths": [null]})", false},
        {&forge_error<code::Mergeability>,
         R"({"vibeId": "v", "mergeable": true, "evaluatedAt": null, "allowedStrategies": ["squash"]})", true},
        {&forge_error<code::GateCheck>, R"({"label": "g", "required": 1})", false},
        {&forge_error<code::GateCheck>, R"(["a","b","c",false,"d","e"])", false},
        {&forge_error<code::Count>, "null", false},
        {&forge_error<code::Consumer>, R"(["c","f","l",5,2,9])", false},
        {&forge_error<code::Insights>, R"({"vibeId": "v", "riskFactors": null})", false},
        {&forge_error<code::Insights>, R"({"vibeId": "v", "fixes": null})", false},
        {&forge_error<code::Insights>, R"({"vibeId": "v", "settings": null})", false},
        {&forge_error<code::Insights>, R"({"vibeId": null})", false},
        {&forge_error<code::Insights>, R"({"vibeId": "v", "riskScore": 12.5})", false},
        {&forge_error<code::Insights>,
         R"({"vibeId": "v", "analysis": null, "agentReview": null, "quorvelSpend": null})", true},
        {&forge_error<code::Insights>, R"({"vibeId": "v", "agentReview": {"id": "r", "headSha": null}})", false},
        {&forge_error<code::Insights>, R"({"vibeId": "v", "quorvelSpend": {"icBudgetUnavailable": null}})", false},
        {&forge_error<code::BudgetSummary>, R"({"state": "ok", "usedTokens": 1, "percentUsed": 87.5})", false},
        {&forge_error<code::BudgetSummary>, R"({"state": "ok", "usedTokens": 1, "triageChecks": null})", false},
        {&forge_error<code::BudgetSummary>, R"({"state": "ok", "usedTokens": 1, "byConsumer": {}})", false},
        {&forge_error<code::BudgetSummary>, "null", false},
    };
    // Whether the text read is compared as a boolean, so one loop serves both outcomes, and a
    // mismatch prints the reader's message.
    for (const Case& c : cases)
        EXPECT_EQ(c.read(c.text) == "read", c.reads) << c.text << ": " << c.read(c.text);

    // One element sets the first field; the two left out stay none, which is not the same as 0.
    auto count = forge_read<code::Count>("[3]");
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ(*count, (code::Count{3, std::nullopt, std::nullopt}));

    // An empty object is a present part at its defaults, unlike a key left out: stats and estimate
    // compare equal to default values, while ic_budget_today, which was not sent, stays none.
    auto insights = forge_read<code::Insights>(
        R"({"vibeId": "v", "analysis": {"status": "done", "stats": {}}, "quorvelSpend": {"estimate": {}},)"
        R"( "fixes": [{"id": "f", "status": "PENDING"}]})");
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
    // The numbers are kept as they come: 140 percent is not cut to 100, and a limit of 0 stays 0
    // and is not turned into none. A budget built without a limit has none, as the last check
    // shows.
    auto budget = forge_read<code::BudgetSummary>(
        R"({"percentUsed": 140, "limitTokens": 0, "usedTokens": 900, "state": "USED_UP", "triageChecks": {"used": 3}})");
    ASSERT_TRUE(budget) << budget.error().message;
    EXPECT_EQ(budget->percent_used, 140);
    EXPECT_EQ(budget->limit_tokens, 0);
    EXPECT_EQ(budget->triage_checks, (code::Count{3, std::nullopt, std::nullopt}));
    EXPECT_TRUE(budget->used_up());
    code::BudgetSummary spaced;
    // The state must match in spelling: "used up" with a space does not count as used up, while
    // "USED_UP" does.
    spaced.state = "used up";
    EXPECT_FALSE(spaced.used_up());
    EXPECT_FALSE(code::BudgetSummary{}.limit_tokens);
}

TEST(ForgeRecords, DunmarkRecordsReadIdsOfAnyKindAndNullTextsAsEmpty) {
    // The numeric id 17 becomes the text "17". A null status reads as an empty text, while an
    // empty activeVibeId reads as none, so code that looks at the vibe id need not test for an
    // empty text as well.
    auto conversation = forge_read<code::DunmarkConversation>(R"({"id": 17, "status": null, "activeVibeId": ""})");
    ASSERT_TRUE(conversation) << conversation.error().message;
    EXPECT_EQ(conversation->id, "17");
    EXPECT_EQ(conversation->status, "");
    EXPECT_FALSE(conversation->title);
    EXPECT_FALSE(conversation->active_vibe_id);
    // The leniency is for ids; a title given as a number is refused.
    EXPECT_NE(forge_error<code::DunmarkConversation>(R"({"id": "c", "title": 5})"), "read");

    // The conversation's own fields and its messages lie side by side in one JSON object but are
    // read into a nested conversation and a list. The numeric updatedAt becomes text, and the
    // unknown key is skipped.
    auto detail = forge_read<code::DunmarkConversationDetail>(
        R"({"id": "c", "messages": [{"role": null, "createdAt": ""}], "updatedAt": 1700000000, "extra": 1})");
    ASSERT_TRUE(detail) << detail.error().message;
    EXPECT_EQ(detail->conversation.id, "c");
    EXPECT_EQ(detail->conversation.updated_at, "1700000000");
    ASSERT_EQ(detail->messages.size(), 1U);
    // A null role and an empty createdAt both end up at the defaults, so the message equals one
    // built from nothing.
    EXPECT_EQ(detail->messages[0], code::DunmarkMessage{});
    // The duplicate and kind rules reach both halves of the object: `messages` itself and the
    // conversation's fields, such as id and title.
    for (const char* text : {R"({"messages": [], "messages": []})", R"({"id": "a", "id": "b"})", R"({"messages": "x"})",
                             R"({"id": "c", "title": 5, "messages": []})", "[]"})
        EXPECT_NE(forge_error<code::DunmarkConversationDetail>(text), "read") << text;
    // Null stands for an empty list here, unlike the risk factors and fixes of Insights, which
    // refuse it.
    auto null_messages = forge_read<code::DunmarkConversationDetail>(R"({"id": "c", "messages": null})");
    ASSERT_TRUE(null_messages) << null_messages.error().message;
    EXPECT_TRUE(null_messages->messages.empty());

    auto vibe = forge_read<code::DunmarkVibe>(R"({"id": "v", "conversationId": 7, "title": null})");
    ASSERT_TRUE(vibe) << vibe.error().message;
    EXPECT_EQ(vibe->conversation_id, "7");
    EXPECT_EQ(vibe->title, "");
}

TEST(ForgeRecords, ChainsAndStepsFailWhole) {
    // One bad part refuses the whole chain, however deep it lies: a null inside a step's builds or
    // a position of 2.5 is enough. The haltReason case repeats a key whose first value was null,
    // which is still a duplicate.
    for (const char* text :
         {R"({"id": "c", "steps": [{"vibeId": "v", "builds": [null]}]})", R"({"id": "c", "steps": null})",
          R"({"id": "c", "title": null})", R"({"id": "c", "steps": [{"vibeId": "v", "position": 2.5}]})",
          R"({"id": "c", "haltReason": null, "haltReason": "x"})"})
        EXPECT_NE(forge_error<vibes::Chain>(text), "read") << text;
    // The steps are sent with positions 2 and 1 and stay in that order, so the reader does not
    // sort them. The build is in array form, and its second element is the repository slug.
    auto chain = forge_read<vibes::Chain>(
        R"({"id": "c", "steps": [{"vibeId": "a", "position": 2}, {"vibeId": "b", "position": 1, "builds": [["p", "r"]]}]})");
    ASSERT_TRUE(chain) << chain.error().message;
    ASSERT_EQ(chain->steps.size(), 2U);
    EXPECT_EQ(chain->steps[0].position, 2);
    EXPECT_EQ(chain->steps[1].builds.at(0).repository_slug, "r");
    // A bad element refuses the whole list and is not skipped, so a reply cannot quietly lose a
    // step. The line number is refused because it is a quoted text.
    for (const char* text :
         {R"([{"seq": 4.0}])", R"([{"seq": 1, "summary": null}])", R"([null])", R"([{"seq": 1, "lineStart": "12"}])"})
        EXPECT_NE(forge_error<std::vector<vibes::Step>>(text), "read") << text;
    // The sha may be left out, as the earlier table shows with a name alone, but it may not be
    // null.
    EXPECT_NE(forge_error<std::vector<vibes::RefSummary>>(R"([{"name": "main", "sha": null}])"), "read");
    EXPECT_NE(forge_error<std::vector<vibes::RefSummary>>(R"([["a","b","c","d"]])"), "read");
}
