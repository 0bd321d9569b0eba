#include "hub/kilnor_repos/records.hpp"
#include "hub/kilnor_repos/records_diff.hpp"
#include "hub/kilnor_repos/tests/forge_read.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kr = tallowin::hub::kilnor_repos;

using kilnor_records_test::expect_refused;
using kilnor_records_test::forge_read;

// A reply without the fields that make the record is no record, not one at
// its empty values; every other field may be absent or null.
TEST(KilnorRepoRecords, ARecordIsOneOnlyWithItsOwnFields) {
    for (const std::string text : {"{}", R"({"error":"gone"})", R"({"message":"no access","code":403})"}) {
        expect_refused<kr::Repository>(text, "missing field `slug`");
        expect_refused<kr::BuildRun>(text, "missing field `id`");
        expect_refused<kr::Commit>(text, "missing field `sha`");
        expect_refused<kr::TreeListing>(text, "missing field `entries`");
        expect_refused<kr::CommitDetail>(text, "missing field `commit`");
        expect_refused<kr::Compare>(text, "missing field `files`");
        expect_refused<kr::SearchResults>(text, "missing field `hits`");
        expect_refused<kr::Improvement>(text, "missing field `number`");
    }
    for (const std::string text : {"[]", R"({"slug":null})"})
        expect_refused<kr::Repository>(text);
    EXPECT_EQ(forge_read<kr::Repository>(R"({"slug":"acme/web"})"), kr::Repository{.slug = "acme/web"});
    EXPECT_EQ(forge_read<kr::BuildRun>(R"({"id":"r"})"), kr::BuildRun{.id = "r"});
    EXPECT_EQ(forge_read<kr::Commit>(R"({"sha":"s"})"), kr::Commit{.sha = "s"});
    // Null everywhere else is the empty value, an optional's absence included.
    const auto nulls = forge_read<kr::Repository>(
        R"({"id":null,"slug":"acme/web","description":null,"archived":null,"upstreamRepoUrl":null})");
    EXPECT_EQ(nulls, kr::Repository{.slug = "acme/web"});
    auto whole = kr::read_forge_record<kr::Repository>(" null ");
    ASSERT_TRUE(whole);
    EXPECT_FALSE(*whole);
}

TEST(KilnorRepoRecords, IdentifiersTakeAnyValueAsText) {
    struct Case {
        const char* id;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{"42", "42"},
                                           {"-7", "-7"},
                                           {"2.5", "2.5"},
                                           {"1e3", "1000.0"},
                                           {"true", "true"},
                                           {"null", ""},
                                           {R"("r-1")", "r-1"},
                                           {R"({"b":1,"a":[1,2]})", R"({"a":[1,2],"b":1})"},
                                           {R"({"k":1,"k":{"z":null,"y":"\"q"}})", R"({"k":{"y":"\"q","z":null}})"}}) {
        const auto repo = forge_read<kr::Repository>(std::string(R"({"slug":"s","id":)") + c.id + "}");
        ASSERT_TRUE(repo) << c.id;
        EXPECT_EQ(repo->id, c.text) << c.id;
    }
    const auto run = forge_read<kr::BuildRun>(R"({"id":1042,"pipelineId":true})");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->id, "1042");
    EXPECT_EQ(run->pipeline_id, "true");
}

TEST(KilnorRepoRecords, AValueOfTheWrongKindRefusesTheReply) {
    expect_refused<kr::Repository>(R"({"archived":"true"})", "invalid type");
    expect_refused<kr::Repository>(R"({"slug":5})", "invalid type");
    expect_refused<kr::Repository>(R"({"description":[]})", "invalid type");
    expect_refused<kr::Repository>(R"(["1","s","d",null,"e","b","v",false,false,null,"c","u","x"])", "fewer elements");
    expect_refused<kr::BuildRun>(R"({"mirror":"x"})", "invalid type");
    expect_refused<kr::BuildRun>(R"({"cpuSecondsX1000":1.5})");
    expect_refused<kr::BuildRun>(R"({"cpuSecondsX1000":"15"})", "invalid type");
    expect_refused<kr::BuildRun>("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "fewer elements");
    for (const char* at : {"3.0", R"("3")", "9223372036854775808", "true", "[]"})
        expect_refused<kr::Commit>(std::string(R"({"sha":"s","authoredAt":)") + at + "}");
    expect_refused<kr::Commit>(R"({"sha":"s","parents":[null]})", "invalid type");
    expect_refused<kr::Commit>(R"({"sha":"s","parents":"abc"})", "invalid type");
    expect_refused<kr::TreeEntry>(R"(["a","b",33188,"blob",5])", "fewer elements");
    expect_refused<kr::TreeEntry>(R"({"name":"a","mode":"1"})", "invalid type");
    expect_refused<kr::TreeEntry>(R"({"name":"a","mode":1.0})");
    expect_refused<std::vector<kr::Commit>>(R"([{"sha":"s"}, null])", "struct Commit");
    expect_refused<std::vector<kr::RefSummary>>(R"({"name":"x"})", "a sequence");
    expect_refused<kr::RecentChange>(R"({"previousPath":""})" "x", "trailing characters");
}

TEST(KilnorRepoRecords, AKeyGivenTwiceRefusesTheReplyEvenAfterNull) {
    expect_refused<kr::RecentChange>(R"({"path":"a","lastSha":null,"lastSha":"b"})", "duplicate field `lastSha`");
    expect_refused<kr::BuildRun>(R"({"status":"X","status":"X"})", "duplicate field `status`");
    expect_refused<kr::BuildRun>(R"({"mirror":null,"mirror":{}})", "duplicate field `mirror`");
    // A second name of one field is the same field.
    expect_refused<kr::Blob>(R"({"binary":false,"isBinary":true})", "duplicate field `binary`");
    const auto blob = forge_read<kr::Blob>(R"({"path":"logo.png","isBinary":true})");
    ASSERT_TRUE(blob);
    EXPECT_TRUE(blob->binary);
}

TEST(KilnorRepoRecords, KeysAreComparedExactlyAndUnknownOnesSkipped) {
    const auto repo = forge_read<kr::Repository>(
        R"({"slug":"s","DefaultBranch":"x","deep":{"a":[{"b":[1,{"c":null}]}]},"defaultBranch":"main","isMirror":true})");
    ASSERT_TRUE(repo);
    EXPECT_EQ(repo->default_branch, "main");
    EXPECT_TRUE(repo->is_mirror);
    EXPECT_FALSE(repo->upstream_repo_url);
    const auto described = forge_read<kr::Repository>(R"({"slug":"s","description":""})");
    ASSERT_TRUE(described);
    EXPECT_EQ(described->description, std::optional<std::string>(""));
}

TEST(KilnorRepoRecords, TheArrayFormFillsFieldsInOrder) {
    const auto entry = forge_read<kr::TreeEntry>(R"(["a","b",33188])");
    EXPECT_EQ(entry, (kr::TreeEntry{"a", "b", 33188, ""}));
    const auto repo = forge_read<kr::Repository>(R"(["7","acme/web"])");
    ASSERT_TRUE(repo);
    EXPECT_EQ(repo->slug, "acme/web");
    EXPECT_EQ(repo->id, "7");
    const auto run = forge_read<kr::BuildRun>(
        R"(["1","2","o/n","RUNNING",null,null,null,null,null,null,null,null,"",null,null,null,null,-5,0,["OK"]])");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, "RUNNING");
    EXPECT_EQ(run->finished_at, std::optional<std::string>(""));
    EXPECT_EQ(run->cpu_seconds_x1000, -5);
    ASSERT_TRUE(run->mirror);
    EXPECT_EQ(run->mirror->status, "OK");
    EXPECT_FALSE(run->mirror->message);
}

TEST(KilnorRepoRecords, AListThatDidNotComeIsNoneAndTheCommitOfADetailReadsNullAsEmpty) {
    auto lists = forge_read<kr::CommitList>(R"({"commits":[],"ref":"main"})");
    ASSERT_TRUE(lists);
    EXPECT_TRUE(lists->commits.empty());
    expect_refused<kr::CommitList>(R"({"commits":null,"ref":"main"})", "invalid type: null");
    expect_refused<kr::RecentChanges>(R"({"ref":"main"})", "missing field `changes`");
    const auto commit = forge_read<kr::Commit>(
        R"({"sha":"s","parents":["p2","p1"],"authoredAt":-1,"committedAt":9223372036854775807})");
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->parents, (std::vector<std::string>{"p2", "p1"}));
    EXPECT_EQ(commit->authored_at, -1);
    EXPECT_EQ(commit->committed_at, 9223372036854775807);
    auto empty = kr::commit_or_empty(base::json::Value());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, kr::Commit{});
    EXPECT_FALSE(kr::commit_or_empty(base::json::Value("x")));
}
