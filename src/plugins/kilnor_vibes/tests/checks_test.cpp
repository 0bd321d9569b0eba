/*
 * Pins down the verdicts and error texts of the checks that turn raw text or JSON into branch
 * names, improvement numbers, repository paths and branch tips. Two small adapters flatten a
 * result that is either a value or an error into one string, so one table can compare both
 * outcomes. The tests share no state and can run in any order.
 */
#include "plugins/kilnor_vibes/checks.hpp"

#include "plugins/kilnor/vibes/records.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tallowin::plugins::kilnor_vibes;

namespace {

// An accepted name can't contain a space, so the `ERR ` prefix can't be mistaken for a value.
std::string checked_branch(std::string_view text) {
    auto got = check_branch_name("branch", text);
    return got ? *got : "ERR " + got.error();
}

// The rows must hold well-formed JSON: the parse check is non-fatal and the parsed value is read
// right after it.
std::string closes_of(const std::string& json) {
    auto args = base::json::parse(json);
    EXPECT_TRUE(args) << json;
    auto got = parse_closes(*args);
    if (!got) return "ERR " + got.error();
    std::string out = "[";
    // A size above 1 means a number already follows the bracket, so 12 and 15 give `[12,15]` with
    // no leading comma.
    for (auto n : *got) out += (out.size() > 1 ? "," : "") + std::to_string(n);
    return out + "]";
}

} // namespace

TEST(VibeChecks, BranchNamesGitWouldTakePassWithoutRefsHeads) {
    // The longest name accepted; the refused list below holds one of 201.
    const std::string two_hundred(200, 'b');
    const std::pair<std::string, std::string> accepted[] = {
        {"refs/heads/feat", "feat"}, {"  feat/x ", "feat/x"}, {"@x", "@x"}, {two_hundred, two_hundred},
        {"é/中", "é/中"},
    };
    // Surrounding blanks and a `refs/heads/` prefix are dropped, and letters outside ASCII pass.
    for (const auto& [text, want] : accepted) EXPECT_EQ(checked_branch(text), want) << text;

    // `refs/heads/` alone names no branch. U+3000 and U+0085 are blanks outside ASCII and are
    // refused like a plain space.
    const std::string refused[] = {"refs/heads/", "a.lock", "-a", "a/", "a.", "a..b", "a//b", "a/.b", "a@{b",
                                   "a b", "a~b", "a\u3000b", "a\u0085b", "a^b", "a:b", "a?b", "a*b", "a[b",
                                   "a\\b", "a\tb", "@", "/a", "", std::string(201, 'b')};
    for (const auto& text : refused)
        EXPECT_TRUE(checked_branch(text).starts_with("ERR `branch` is not a valid branch name: `")) << text;
    // The message quotes the trimmed text, not the argument as typed.
    EXPECT_EQ(checked_branch(" a..b"), "ERR `branch` is not a valid branch name: `a..b`");
}

TEST(VibeChecks, ClosesReadsNumbersStringsAndListsOnce) {
    // Absent, null and blank input all mean an empty list. `+` and repeated `#` before a number
    // are tolerated, and 12 given in three spellings is kept once.
    const std::pair<std::string, std::string> cases[] = {
        {R"({})", "[]"},
        {R"({"closes":null})", "[]"},
        {R"({"closes":12})", "[12]"},
        {R"({"closes":"#12, 15"})", "[12,15]"},
        {R"({"closes":[12,"12","#12"]})", "[12]"},
        {R"({"closes":""})", "[]"},
        {R"({"closes":["+7", " ", "##8"]})", "[7,8]"},
        {R"({"closes":10000000})", "[10000000]"},
    };
    for (const auto& [json, want] : cases) EXPECT_EQ(closes_of(json), want) << json;

    const std::string refusal = "ERR `closes` must be a list of improvement numbers, like [12, 15]";
    // 0 and 10000001 lie just outside the accepted range. `1e3` is refused although it equals
    // 1000, and the one bad item in `12, -` refuses the whole list.
    const std::string refused[] = {R"({"closes":[0]})",  R"({"closes":[10000001]})", R"({"closes":[-3]})",
                                   R"({"closes":[1.5]})", R"({"closes":["x"]})",      R"({"closes":[true]})",
                                   R"({"closes":true})", R"({"closes":{"a":1}})",    R"({"closes":["#"]})",
                                   R"({"closes":["+"]})", R"({"closes":"12, -"})",    R"({"closes":[1e3]})"};
    for (const auto& json : refused) EXPECT_EQ(closes_of(json), refusal) << json;

    // These 21 entries are all the same number, so the limit of 20 counts entries before
    // duplicates are merged.
    EXPECT_EQ(closes_of(R"({"closes":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})"),
              "ERR `closes` has 21 entries — 20 at most");
}

TEST(VibeChecks, RepositoryPathsStayInsideTheRepository) {
    auto path = check_repo_path(" docs/guide.md ");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, "docs/guide.md");
    const std::string refused[] = {"/a", "a\\b", "a//b", "a/./b", "a/../b", "a/", "..", "", "a\nb",
                                   std::string(1'025, 'p')};
    for (const auto& text : refused) {
        auto got = check_repo_path(text);
        // Fatal, because the next check reads the error, which exists only on refusal.
        ASSERT_FALSE(got) << text;
        EXPECT_TRUE(got.error().starts_with(
            "`path`/`file` must be a path inside the repository like `docs/guide.md`, got `"))
            << got.error();
    }
    // 1024 bytes is the longest path accepted; 1025 is refused above.
    EXPECT_TRUE(check_repo_path(std::string(1'024, 'p')));
}

TEST(VibeChecks, DefaultTargetIsTheForgesOrMain) {
    // The `?` fallback turns an unexpected error into an ordinary mismatch.
    EXPECT_EQ(default_target_branch("").value_or("?"), "main");
    EXPECT_EQ(default_target_branch("  ").value_or("?"), "main");
    EXPECT_EQ(default_target_branch("refs/heads/trunk").value_or("?"), "trunk");
    auto bad = default_target_branch("a..b");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "`the repository's default branch` is not a valid branch name: `a..b` — pass "
                           "`target`/`base` explicitly");
}

TEST(VibeChecks, OpenStatusesSlugsAndBranchTips) {
    // Case doesn't matter, and an empty status counts as open.
    for (std::string_view closed : {"MERGED", "closed", "Merged"}) EXPECT_FALSE(vibe_is_open(closed)) << closed;
    for (std::string_view open : {"OPEN", "APPROVED", ""}) EXPECT_TRUE(vibe_is_open(open)) << open;

    for (std::string_view part : {"acme", "-x", "a.b_c"}) EXPECT_TRUE(is_repo_name_part(part)) << part;
    for (std::string_view part : {"", ".", "..", "é", "a b", "a/b"}) EXPECT_FALSE(is_repo_name_part(part)) << part;
    // Only the first slash splits, so the rest stays in the second half.
    auto split = split_owner_name("o/n/x");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, "o");
    EXPECT_EQ(split->second, "n/x");
    EXPECT_FALSE(split_owner_name("acme"));

    const std::vector<RefSummary> branches = {{"main", "aaa", "refs/heads/main"}, {"empty", "", ""}};
    EXPECT_EQ(branch_tip(branches, "main").value_or("?"), "aaa");
    EXPECT_EQ(branch_tip(branches, "refs/heads/main").value_or("?"), "aaa");
    // Branch names are matched case-sensitively, and a branch with an empty tip is reported as
    // having none.
    EXPECT_FALSE(branch_tip(branches, "Main"));
    EXPECT_FALSE(branch_tip(branches, "empty"));
}
