#include "hub/kilnor_repos/records_diff.hpp"
#include "hub/kilnor_repos/tests/forge_read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kr = tallowin::hub::kilnor_repos;

using kilnor_records_test::expect_refused;
using kilnor_records_test::forge_read;

TEST(KilnorDiffRecords, AFileAndItsHunksReadLeniently) {
    const auto binary = forge_read<kr::FileDiff>(R"({"binary":true})");
    ASSERT_TRUE(binary);
    EXPECT_TRUE(binary->is_binary);
    EXPECT_EQ(binary->old_path, "");
    EXPECT_TRUE(binary->hunks.empty());
    ASSERT_TRUE(forge_read<kr::FileDiff>(R"({"isBinary":true,"hunks":null,"OldPath":"x"})"));
    EXPECT_EQ(forge_read<kr::FileDiff>("{}"), kr::FileDiff{});

    const auto hunks = forge_read<kr::FileDiff>(R"({"newPath":"/dev/null","addedLines":-1,"extra":{"deep":[1]},)"
                                               R"("hunks":[[3,2,3,4],{"header":"@@ f","lines":["-a","+b"]}]})");
    ASSERT_TRUE(hunks);
    EXPECT_EQ(hunks->new_path, "/dev/null");
    EXPECT_EQ(hunks->added_lines, -1);
    ASSERT_EQ(hunks->hunks.size(), 2u);
    EXPECT_EQ(hunks->hunks[0], (kr::DiffHunk{3, 2, 3, 4, "", {}}));
    EXPECT_EQ(hunks->hunks[1].lines, (std::vector<std::string>{"-a", "+b"}));
}

TEST(KilnorDiffRecords, ValuesOfTheWrongShapeRefuseTheReply) {
    struct Case {
        std::string text;
        std::string words;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"binary":true,"isBinary":true})", "duplicate field `isBinary`"},
             {R"({"isBinary":null,"isBinary":false})", "duplicate field `isBinary`"},
             {R"({"hunks":[[1,2,3,4,"h",[],7]]})", "fewer elements"},
             {R"({"hunks":[null]})", "struct DiffHunk"},
             {R"({"hunks":[{"lines":["-a",null]}]})", "invalid type"},
             {R"({"addedLines":2.0})", "invalid"},
             {R"({"addedLines":"2"})", "invalid type"},
             {R"({"addedLines":9223372036854775808})", "invalid"},
             {R"({"truncated":"yes"})", "invalid type"},
             {R"(["a","b","M",1,1,false,false,[],9])", "fewer elements"},
         })
        expect_refused<kr::FileDiff>(c.text, c.words);
    expect_refused<kr::CommitDetail>(R"({"files":[null]})", "struct FileDiff");
    expect_refused<kr::CommitDetail>(R"({"root":true,"isRoot":false})", "duplicate field `isRoot`");
    expect_refused<kr::CommitDetail>(R"({"merge":true,"merge":true})", "duplicate field `isMerge`");
}

TEST(KilnorDiffRecords, ACommitDetailTakesTheForgesSecondNames) {
    const auto detail = forge_read<kr::CommitDetail>(
        R"({"commit":{"sha":"s"},"root":true,"merge":true,"files":null,"totalAdded":12345,"parentSha":"p"})");
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->is_root);
    EXPECT_TRUE(detail->is_merge);
    EXPECT_EQ(detail->commit, kr::Commit{.sha = "s"});
    expect_refused<kr::CommitDetail>(R"({"commit":null,"totalAdded":1})", "invalid type: null");
    EXPECT_EQ(detail->total_added, 12345);
    expect_refused<kr::RefBundle>(R"({"defaultBranch":"main","branches":null})", "invalid type: null");
    const auto refs = forge_read<kr::RefBundle>(R"({"defaultBranch":null,"branches":[],"tags":[{"name":"v1"}]})");
    ASSERT_TRUE(refs);
    EXPECT_TRUE(refs->branches.empty());
    ASSERT_EQ(refs->tags.size(), 1u);
    EXPECT_EQ(refs->tags[0].name, "v1");
}

TEST(KilnorDiffRecords, ASearchHitsScoreIsAnyNumber) {
    struct Case {
        std::string score;
        double read;
    };
    for (const Case& c : std::vector<Case>{{"3", 3.0}, {"0.25", 0.25}, {"null", 0.0}, {"-1e2", -100.0}}) {
        const auto results = forge_read<kr::SearchResults>(R"({"hits":[{"score":)" + c.score + "}]}");
        ASSERT_TRUE(results) << c.score;
        ASSERT_EQ(results->hits.size(), 1u);
        EXPECT_EQ(results->hits[0].score, c.read) << c.score;
    }
    expect_refused<kr::SearchHit>(R"({"score":"1"})", "invalid type");
    expect_refused<kr::SearchHit>(R"({"title":7})", "invalid type");
    expect_refused<kr::SearchHit>(R"({"url":null,"url":"u"})", "duplicate field `url`");
    expect_refused<kr::SearchHit>(R"(["k","t","s","u",1,"o/r",7])", "fewer elements");

    const auto whole = forge_read<kr::SearchHit>(R"(["kilnor.package","t","",null,0.5,"acme/web"])");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, (kr::SearchHit{"kilnor.package", "t", std::string(), std::nullopt, 0.5, "acme/web"}));
    const auto bare = forge_read<kr::SearchHit>(R"({"title":"only","entityKind":null,"more":[{}]})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (kr::SearchHit{"", "only", std::nullopt, std::nullopt, 0.0, std::nullopt}));
    // Hits that did not come are not none.
    expect_refused<kr::SearchResults>(R"({"hits":null})", "invalid type: null");
}
