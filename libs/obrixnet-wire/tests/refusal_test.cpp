/*
 * Pins the refusal table, the syntax of codes and the conversions between text and record, and
 * checks that ExecError texts read back as the right refusals. Most tests run a list of cases
 * through one function and print the input on failure. The last one joins both halves: it builds
 * the text from an ExecError and parses it with Refusal, so a code that differs between the two
 * sources fails there.
 */
#include "obrixnet-wire/exec_error.hpp"
#include "obrixnet-wire/refusal.hpp"

#include <gtest/gtest.h>

#include <set>

namespace obrixnet {
namespace {

using K = RefusalKind;

TEST(RefusalTable, HoldsEveryKnownCodeOnceInByteOrder) {
    auto codes = refusal::table_codes();
    auto kinds = refusal::table_kinds();
    // The count is written out, so adding or removing a code has to be repeated here. These are
    // ASSERTs because the loop reads both spans with one index.
    ASSERT_EQ(codes.size(), 159u);
    ASSERT_EQ(kinds.size(), codes.size());
    std::set<K> seen;
    for (size_t i = 0; i < codes.size(); ++i) {
        // Adds the code to any failure message from this round.
        SCOPED_TRACE(std::string(codes[i]));
        EXPECT_NE(kinds[i], K::Other);
        if (i > 0) {
            EXPECT_LT(codes[i - 1], codes[i]);
        }
        EXPECT_TRUE(refusal::is_code(codes[i]));
        // Looks each code up through the search itself, which ties the result to the kind at the
        // same index.
        EXPECT_EQ(refusal::kind_of_code(codes[i]), kinds[i]);
        seen.insert(kinds[i]);
    }
    EXPECT_EQ(seen.size(), refusal_kind_count - 1); // every kind but `other` has a code
}

// Besides real codes, the cases hold near misses: an added blank, capitals, a missing last letter,
// an empty text and a word that sorts after the whole table. The lookup neither trims nor folds
// case.
TEST(RefusalTable, TakesTheCodeExactlyAsGiven) {
    struct Case {
        const char* code;
        K kind;
    } cases[] = {
        {"fs_not_found", K::NotFound},  {"vault_unverified", K::Denied}, {"exec_over_budget", K::OverBudget},
        {"executor_too_old", K::Unsupported}, {"fs_not_found ", K::Other}, {"FS_NOT_FOUND", K::Other},
        {" fs_not_found", K::Other},   {"fs_not_foun", K::Other},       {"model_backend", K::Other},
        {"kv_refused", K::Other},      {"", K::Other},                  {"zzz_last", K::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal::kind_of_code(c.code), c.kind) << '"' << c.code << '"';
}

TEST(RefusalCode, FollowsTheSyntax) {
    // 2 + 62 gives exactly the 64 bytes allowed; the same text with one more "c" is among the bad
    // cases.
    std::string longest = "a_" + std::string(62, 'b');
    ASSERT_EQ(longest.size(), 64u);
    for (const std::string& good : {std::string("kv_io"), std::string("a_"), longest, std::string("a__b_")})
        EXPECT_TRUE(refusal::is_code(good)) << good;
    // The case with \xc3\xa9 holds a letter outside ASCII, whose two bytes are both refused.
    for (const std::string& bad : {std::string(""), std::string("a"), std::string("ab"), std::string("_a"),
                                   std::string("1a"), std::string("a_B"), std::string("a-b"), std::string("a b"),
                                   std::string("a_\xc3\xa9x"), longest + "c"})
        EXPECT_FALSE(refusal::is_code(bad)) << '"' << bad << '"';
}

TEST(RefusalFromMessage, SplitsAtTheFirstColonAndDropsOneBlank) {
    // The expected records show what is trimmed and what stays: blanks around the code go, while
    // the message loses one space at most.
    struct Case {
        std::string text;
        Refusal want;
    } cases[] = {
        {"  kv_io :  x", {K::Io, "kv_io", " x"}},
        {"kv_io:", {K::Io, "kv_io", ""}},
        {"kv_io", {K::Other, "", "kv_io"}},
        {"Word: x", {K::Other, "", "Word: x"}},
        {"model_backend: y", {K::Other, "model_backend", "y"}},
        {"fs_not_found: a: b", {K::NotFound, "fs_not_found", "a: b"}},
        {"kv_quota_exceeded: the service's storage quota is full",
         {K::QuotaExceeded, "kv_quota_exceeded", "the service's storage quota is full"}},
        {"exec_io:\tx", {K::Io, "exec_io", "\tx"}},
        {"\xe2\x80\x83" "exec_trap" "\xc2\xa0" ": boom", {K::Trapped, "exec_trap", "boom"}}, // Unicode blanks trimmed
        {"9_x: y", {K::Other, "", "9_x: y"}},
        {"execio: x", {K::Other, "", "execio: x"}},
        {"", {K::Other, "", ""}},
    };
    for (const auto& c : cases) {
        Refusal got = Refusal::from_message(c.text);
        EXPECT_EQ(got, c.want) << '"' << c.text << "\" gave {" << kind_name(got.kind) << ", \"" << got.code << "\", \""
                               << got.message << "\"}";
    }
}

TEST(RefusalFromMessage, TextFormRoundTrips) {
    // Each text with a code has a single space after its colon, which is what makes the round trip
    // exact. "  kv_io :  x" would come back as "kv_io:  x".
    for (const char* text : {"kv_io: the disk failed", "secret_name: `A` is not a secret name", "no code here",
                             "made_up_code: x", "fs_not_found: a: b"}) {
        Refusal r = Refusal::from_message(text);
        EXPECT_EQ(r.text(), text);
        EXPECT_EQ(Refusal::from_message(r.text()), r);
    }
    Refusal made = Refusal::make("secret_quota", "this program keeps 64 secrets already");
    EXPECT_EQ(made.kind, K::QuotaExceeded);
    EXPECT_EQ(made.text(), "secret_quota: this program keeps 64 secrets already");
    EXPECT_EQ(Refusal::from_message(made.text()), made);
    // The host's own code is kept even when it is not valid syntax.
    EXPECT_EQ(Refusal::make("Odd", "x").code, "Odd");
}

TEST(RefusalClassify, CodeOfAndCallOutcome) {
    // "kv_io" without a colon yields its code here, unlike in from_message. "model_backend" is not
    // in the table and still counts as refused, while a text with no code at all is an error.
    struct Case {
        const char* text;
        const char* code;
        CallOutcome outcome;
    } cases[] = {
        {"kv_io", "kv_io", CallOutcome::Error},
        {"no code here", "error", CallOutcome::Error},
        {"owner_none: x", "owner_none", CallOutcome::Refused},
        {"egress_timeout: no answer", "egress_timeout", CallOutcome::Error},
        {"egress_budget: 1 MiB; resets in 4 s", "egress_budget", CallOutcome::Refused},
        {"model_backend: the provider failed", "model_backend", CallOutcome::Refused},
        {"boom", "error", CallOutcome::Error},
        {"gpu_busy: wait", "gpu_busy", CallOutcome::Error},
        {" kv_quota_exceeded : full", "kv_quota_exceeded", CallOutcome::Refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal::code_of(c.text), c.code) << c.text;
        EXPECT_EQ(refusal::call_outcome(c.text), c.outcome) << c.text;
    }
    EXPECT_EQ(outcome_name(CallOutcome::Refused), "refused");
    EXPECT_EQ(outcome_name(CallOutcome::Trap), "trap");
}

TEST(RefusalKinds, NamesFollowTheWireOrder) {
    EXPECT_EQ(kind_name(K::NotFound), "not-found");
    EXPECT_EQ(kind_name(K::OverBudget), "over-budget");
    EXPECT_EQ(kind_name(K::Other), "other");
    // Ties the separate count to the enum: `Other` must remain the last value.
    EXPECT_EQ(uint32_t(K::Other), refusal_kind_count - 1);
}

TEST(ExecError, TextFormCarriesCodeAndDetail) {
    struct Case {
        ExecError::Kind kind;
        const char* code;
        K refusal_kind;
    } cases[] = {
        {ExecError::Kind::UnknownImage, "exec_unknown_image", K::UnknownTarget},
        {ExecError::Kind::BadSignature, "exec_bad_signature", K::Denied},
        {ExecError::Kind::UnsupportedWorld, "exec_unsupported_world", K::Unsupported},
        {ExecError::Kind::Trap, "exec_trap", K::Trapped},
        {ExecError::Kind::OverBudget, "exec_over_budget", K::OverBudget},
        {ExecError::Kind::Deadline, "exec_deadline", K::Timeout},
        {ExecError::Kind::TooLarge, "exec_too_large", K::TooLarge},
        {ExecError::Kind::CallCap, "exec_call_cap", K::CallCap},
        {ExecError::Kind::Unreachable, "exec_unreachable", K::Unreachable},
        {ExecError::Kind::Io, "exec_io", K::Io},
    };
    // Raising kind_count without adding a case here stops the build.
    static_assert(std::size(cases) == ExecError::kind_count);
    for (const auto& c : cases) {
        // The detail contains a colon of its own, which shows that parsing splits at the first one
        // only.
        ExecError e(c.kind, "a: detail");
        EXPECT_EQ(e.text(), std::string(c.code) + ": a: detail");
        // The conversion to std::string is explicit, so it has to be written out; it gives the
        // same string as text().
        Refusal r = Refusal::from_message(std::string(e));
        EXPECT_EQ(r, (Refusal{c.refusal_kind, c.code, "a: detail"}));
    }
    ExecError fuel(ExecError::Kind::OverBudget, "the program ran out of fuel");
    EXPECT_EQ(fuel.text(), "exec_over_budget: the program ran out of fuel");
    EXPECT_EQ(Refusal::from_message(fuel.text()).kind, K::OverBudget);
    // A detail that begins with a blank keeps it: only the separator's blank is dropped.
    EXPECT_EQ(Refusal::from_message(ExecError(ExecError::Kind::Io, " two").text()).message, " two");
}

} // namespace
} // namespace obrixnet
