#include "hub/kilnor_repos/records_builds.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace krec = tallowin::hub::kilnor_repos;

namespace {

// The overview the text reads as, or the reader's sentence in `why`.
std::optional<krec::MissionOverview> overview_of(const std::string& text, std::string* why = nullptr) {
    auto read = krec::read_forge_record<krec::MissionOverview>(text);
    if (!read) {
        if (why) *why = read.error().message;
        return std::nullopt;
    }
    return read->value_or(krec::MissionOverview{});
}

} // namespace

TEST(KilnorMissionRecords, SectionsReadAtTheirDefaultsFromNullOrNothing) {
    for (const std::string text : {R"({"foundries":[],"inFlight":null})", R"({"foundries":[],"inFlight":{}})",
                                   R"({"foundries":[],"inFlight":[]})", R"({"foundries":[]})"}) {
        const auto read = overview_of(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->in_flight, krec::MissionInFlight{}) << text;
    }
    // An overview is one only with its foundries, a foundry's control only with its foundry.
    for (const std::string text : {"{}", R"({"inFlight":{}})", R"({"foundries":null})", R"({"error":"gone"})"}) {
        std::string why;
        EXPECT_FALSE(overview_of(text, &why)) << text;
        EXPECT_NE(why.find("foundries"), std::string::npos) << text << " → " << why;
    }
    for (const std::string text : {R"({"care":null})", R"({"foundry":null})"})
        EXPECT_FALSE(krec::read_forge_record<krec::MissionControl>(text)) << text;
    auto control =
        krec::read_forge_record<krec::MissionControl>(R"({"care":null,"drift":null,"foundry":{"slug":"core"}})");
    ASSERT_TRUE(control && *control);
    EXPECT_TRUE((*control)->care.repos.empty());
    EXPECT_EQ((*control)->care.counts, krec::CareCounts{});
    const auto computed = overview_of(R"({"foundries":[],"computedAt":1700000000})");
    ASSERT_TRUE(computed);
    EXPECT_EQ(computed->computed_at, "1700000000");
}

TEST(KilnorMissionRecords, ArrayFormsFillFieldsInOrderAndAreRefusedWhenTooLong) {
    const auto vibe = overview_of(R"({"foundries":[],"inFlight":{"vibes":[["a",12,"t"]]}})");
    ASSERT_TRUE(vibe);
    ASSERT_EQ(vibe->in_flight.vibes.size(), 1u);
    krec::MissionVibe expected;
    expected.foundry_slug = "a";
    expected.id = "12";
    expected.title = "t";
    EXPECT_EQ(vibe->in_flight.vibes[0], expected);

    const auto foundry = overview_of(R"({"foundries":[["core","Core",2]]})");
    ASSERT_TRUE(foundry);
    krec::MissionFoundry core;
    core.slug = "core";
    core.name = "Core";
    core.live_vibes = 2;
    EXPECT_EQ(foundry->foundries.at(0), core);

    struct Refused {
        std::string text;
        std::string words;
    };
    for (const Refused& c : std::vector<Refused>{
             {R"({"foundries":[],"inFlight":{"builds":[[1,2,3,4,5,6,7,8,9]]}})", "fewer elements"},
             {R"({"foundries":[["a","b",1,2,3,4,5,6,{},0]]})", "fewer elements"},
             {R"({"foundries":[],"inFlight":{"vibes":[null]}})", "struct MissionVibe"},
             {R"({"foundries":[],"attention":[null]})", "struct AttentionItem"},
             {R"({"foundries":[],"inFlight":{"vibes":[{"riskScore":2.5}]}})", ""},
             {R"({"foundries":[],"inFlight":{"vibes":[{"riskScore":"3"}]}})", ""},
             {R"({"foundries":[],"attention":[{"title":"a","title":"a"}]})", "duplicate field `title`"},
             {R"({"foundries":[{"slug":"x","name":null,"name":"y"}]})", "duplicate field `name`"},
             {R"({"foundries":[{"name":"Core"}]})", "missing field `slug`"},
             {R"({"foundries":[{"queued":3.0}]})", ""},
         }) {
        std::string why;
        EXPECT_FALSE(overview_of(c.text, &why)) << c.text;
        EXPECT_NE(why.find(c.words), std::string::npos) << c.text << " → " << why;
    }
}

TEST(KilnorMissionRecords, OptionalValuesKeepAbsentApartFromEmptyAndZero) {
    const auto read =
        overview_of(R"({"foundries":[],"attention":[{"count":null,"at":"","targetId":""},{"count":0,"at":17},{}],
        "inFlight":{"builds":[{"runId":"r","startedAt":"","queuedAt":17,"commitSha":""}]}})");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->attention.size(), 3u);
    EXPECT_EQ(read->attention[0].count, std::nullopt);
    EXPECT_EQ(read->attention[0].at, std::nullopt);
    EXPECT_EQ(read->attention[0].target_id, std::optional<std::string>(""));
    EXPECT_EQ(read->attention[1].count, std::optional<std::int64_t>(0));
    EXPECT_EQ(read->attention[1].at, std::optional<std::string>("17"));
    EXPECT_EQ(read->attention[2], krec::AttentionItem{});
    const krec::MissionBuild& b = read->in_flight.builds.at(0);
    EXPECT_EQ(b.started_at, std::nullopt);
    EXPECT_EQ(b.queued_at, std::optional<std::string>("17"));
    EXPECT_EQ(b.commit_sha, std::optional<std::string>(""));

    auto control = krec::read_forge_record<krec::MissionControl>(
        R"({"foundry":{"slug":"core"},"care":{"repos":[{"repoSlug":"core/web","state":"NEGLECTED","lastCommitAt":"","lastBuildStatus":"","reasons":null}]}})");
    ASSERT_TRUE(control && *control);
    const krec::RepoCare& r = (*control)->care.repos.at(0);
    EXPECT_EQ(r.state, "NEGLECTED");
    EXPECT_EQ(r.last_commit_at, std::nullopt);
    EXPECT_EQ(r.last_build_status, std::optional<std::string>(""));
    EXPECT_TRUE(r.reasons.empty());
    EXPECT_FALSE(krec::read_forge_record<krec::MissionControl>(R"({"care":{"repos":[{"reasons":[null]}]}})"));
}
