/*
 * Feeds small JSON argument objects straight to the argument readers and compares what comes back,
 * with no forge or network involved. Each table row passes through `repo_args`, one reader and
 * `shown`, which turns a value or an error into a single string, so accepted and refused input
 * share one table. The refusal sentences are compared word for word, so rewording one in the
 * readers means changing it here too.
 */
#include "plugins/kilnor_repos/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;

namespace {

// Text that does not parse marks the test as failed and yields a default value, so the remaining
// rows still run instead of dereferencing an empty result.
base::json::Value repo_args(const std::string& json) {
    auto value = base::json::parse(json);
    EXPECT_TRUE(value) << json;
    return value ? *value : base::json::Value();
}

// The error is checked first because `*read` is valid only on success. An absent optional prints
// as "(none)", which keeps "no path given" apart from an empty string.
template <class T>
std::string shown(const base::Result<T>& read) {
    if (!read) return read.error().message;
    if constexpr (std::is_same_v<T, std::optional<std::string>>) return read->value_or("(none)");
    else if constexpr (std::is_same_v<T, std::string>) return *read;
    else return std::to_string(*read);
}

struct ArgCase {
    std::string given; // the JSON object of arguments
    std::string read;  // the value, or the sentence
};

} // namespace

TEST(KilnorReposArgs, NumberTakesWholeNumbersAndTheirSpellings) {
    // `range` answers whole numbers that were read but lie outside the limits, such as 0 or
    // 4294967296. `kind` answers whatever does not read as a plain number, including negatives and
    // twenty digits, which no 64-bit integer holds. Strings are quoted back in backticks, other
    // JSON values bare.
    const std::string range = "`number` must be between 1 and 2147483647, got ";
    const std::string kind = "`number` must be a number like 44, got ";
    for (const ArgCase& c : std::vector<ArgCase>{
             {R"({"number":"#12"})", "12"},
             {R"({"number":" +44 "})", "44"},
             {R"({"number":4.0})", "4"},
             {R"({"number":2147483647})", "2147483647"},
             {R"({"number":0})", range + "0"},
             {R"({"number":"4294967296"})", range + "4294967296"},
             {R"({"number":"99999999999999999999"})", kind + "`99999999999999999999`"},
             {R"({"number":4.5})", kind + "4.5"},
             {R"({"number":-4})", kind + "-4"},
             {R"({"number":"-4"})", kind + "`-4`"},
             {R"({"number":true})", kind + "true"},
             {R"({"number":[1]})", kind + "[1]"},
             {R"({"number":null})", "missing `number`"},
             {R"({})", "missing `number`"},
         })
        EXPECT_EQ(shown(kr::number_arg(repo_args(c.given))), c.read) << c.given;
}

TEST(KilnorReposArgs, ShaMustBeAFullCommitId) {
    const std::string full = "0123456789ABCDEF0123456789abcdef01234567";
    // Upper case is folded to lower. Seven hex digits get the hint about short shas, while 41
    // digits or non-hex letters get the general sentence.
    for (const ArgCase& c : std::vector<ArgCase>{
             {R"({"sha":")" + full + "\"}", "0123456789abcdef0123456789abcdef01234567"},
             {R"({"sha":"abc1234"})", "`sha` must be a full commit sha, all 40 hex digits — kilnor does not expand a "
                                      "short one like `abc1234` (kilnor.commits lists full shas; or pass the branch "
                                      "as `ref`)"},
             {R"({"sha":"xyz"})", "`sha` must be a full commit sha (40 hex digits), got `xyz`"},
             {R"({"sha":")" + full + "0\"}", "`sha` must be a full commit sha (40 hex digits), got `" + full + "0`"},
             {R"({})", "missing `sha`"},
         })
        EXPECT_EQ(shown(kr::sha_arg(repo_args(c.given))), c.read) << c.given;
}

TEST(KilnorReposArgs, PathStaysInsideTheRepository) {
    const std::string outside = "`path` must be a path inside the repository, like src/main.rs, got `";
    // One leading "./" or "/" and a trailing "/" are dropped, and a path with nothing left counts
    // as not given. Empty, "." and ".." segments further in are refused, not resolved.
    for (const ArgCase& c : std::vector<ArgCase>{
             {R"({"path":"./src/main.rs/"})", "src/main.rs"},
             {R"({"path":"/"})", "(none)"},
             {R"({"path":"."})", "(none)"},
             {R"({"path":"  "})", "(none)"},
             {R"({"path":"src//main.rs"})", outside + "src//main.rs`"},
             {R"({"path":"a/./b"})", outside + "a/./b`"},
             {R"({"path":"src/../x"})", outside + "src/../x`"},
             {R"({"path":"a\tb"})", "`path` has control characters in it"},
             {R"({"path":")" + std::string(1'025, 'p') + "\"}", "`path` is too long (1025 characters; at most 1024)"},
         })
        EXPECT_EQ(shown(kr::path_arg(repo_args(c.given))), c.read) << c.given;
    // Called directly, `clean_path` has no "not given" result, so "/" is refused with nothing
    // between the quotes.
    EXPECT_EQ(shown(kr::clean_path("/")), outside + "`");
}

TEST(KilnorReposArgs, RefIsABranchTagOrFullSha) {
    const std::string sha(40, 'a');
    for (const std::string good : {"feature/x", "v1.2", "ünïcode", sha.c_str()})
        EXPECT_EQ(shown(kr::validate_ref_path("ref", good)), good);
    for (const std::string bad : {"main.lock", "-x", "a..b", "a b", "x/", "/x", "x.", "a@{1}", "a~1", "a:b"})
        EXPECT_EQ(shown(kr::validate_ref_path("ref", bad)), "`ref` is not a branch, tag or sha: `" + bad + "`");
    // Eight hex digits could be a short sha or a branch, so the sentence offers the refs/heads/
    // spelling. It also names the argument it was handed, here `base`.
    EXPECT_EQ(shown(kr::validate_ref_path("base", "deadbeef")),
              "`base` looks like an abbreviated commit sha — kilnor needs all 40 hex digits (kilnor.commits lists "
              "them); a branch whose name is only hex digits goes as refs/heads/deadbeef");
    EXPECT_EQ(shown(kr::validate_ref_path("ref", "  ")), "`ref` is empty");
    EXPECT_EQ(shown(kr::validate_ref_path("ref", std::string(201, 'r'))),
              "`ref` is too long (201 characters; at most 200)");
}

TEST(KilnorReposArgs, FoundryAndCappedTextsCountCharacters) {
    EXPECT_EQ(shown(kr::foundry_arg(repo_args(R"({"foundry":"my-team_1.x"})"))), "my-team_1.x");
    // The 101-letter slug is quoted back as its first 60 letters and an ellipsis.
    for (const std::string& bad : std::vector<std::string>{"team/x", "tëam", std::string(101, 'f')})
        EXPECT_EQ(shown(kr::foundry_arg(repo_args(R"({"foundry":")" + bad + "\"}"))),
                  "`foundry` must be a foundry slug like `obrix`, got `" + bad.substr(0, 60) +
                      (bad.size() > 60 ? "…" : "") + "`");
    // 512 two-byte letters make 1,024 bytes and still pass a cap of 512, so characters are
    // counted, not bytes. One more letter is refused as 513.
    std::string wide;
    for (int i = 0; i < 512; ++i) wide += "é";
    EXPECT_EQ(shown(kr::req_str_capped(repo_args(R"({"title":")" + wide + "\"}"), "title", 512)), wide);
    EXPECT_EQ(shown(kr::arg_str_capped(repo_args(R"({"title":")" + wide + "é\"}"), "title", 512)),
              "`title` is too long (513 characters; at most 512)");
    EXPECT_EQ(shown(kr::req_str_capped(repo_args(R"({"title":5})"), "title", 512)),
              "`title` must be a string, got a number");
}
