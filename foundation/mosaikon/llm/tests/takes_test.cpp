/*
 * Pins down how a take is scored and flagged for repair, how a round event becomes a progress
 * line, when the log calls its listener, and how earlier tries read as text. The helper functions
 * build findings and a one-sprite take, so each test states only the codes, severities and marks
 * it cares about.
 */
#include "mosaikon/llm/takes.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace mosaikon;
using namespace mosaikon::forge;

namespace {

LintIssue finding(LintCode code, Severity severity, bool marked) {
    return make_issue(code, severity, {}, "m", std::nullopt, marked);
}

Take drawn(Issues findings) {
    Take t;
    // One sprite is enough to keep the take from being blank; a blank Take scores the maximum, as
    // checked below.
    t.document.sprites.push_back({"a", Grid(1, 1, 0), {}});
    t.findings = std::move(findings);
    return t;
}

} // namespace

TEST(TakesTest, BadnessAndRepair) {
    auto t = drawn({finding(LintCode::E001, Severity::Error, false), finding(LintCode::E204, Severity::Error, true),
                    finding(LintCode::E103, Severity::Warning, true), finding(LintCode::W301, Severity::Warning, true)});
    EXPECT_EQ(t.badness(), 21U);
    EXPECT_TRUE(needs_repair(t.findings));

    // A structural code the checker raised neither needs repair nor counts.
    auto checked = drawn({finding(LintCode::E505, Severity::Warning, false)});
    EXPECT_FALSE(needs_repair(checked.findings));
    EXPECT_EQ(checked.badness(), 0U);
    EXPECT_TRUE(needs_repair({finding(LintCode::E507, Severity::Advice, true)}));

    // A default Take has no findings, yet it gets the largest 64-bit value and is not clean, so it
    // can never beat a take that holds a drawing.
    EXPECT_EQ(Take{}.badness(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(Take{}.clean());
}

TEST(TakesTest, ProgressLines) {
    ollama::ChatReply reply{"doc", std::nullopt, {}, 5, 7};
    auto e = RoundEvent::make(3, Stage::Repair, reply,
                              {finding(LintCode::E001, Severity::Error, false), finding(LintCode::E002, Severity::Error, false),
                               finding(LintCode::A401, Severity::Advice, false)},
                              {}, true, "kept");
    // The advice finding is left out of the counts: three findings go in, two errors and no
    // warnings come out.
    EXPECT_EQ(e.fmt(), "repair — round 3 (2 error(s), 0 warning(s)) — kept");
    EXPECT_EQ(e.reply, "doc");
    EXPECT_EQ(e.eval_count, 5U);
    EXPECT_EQ(RoundEvent::make(0, Stage::Draft, reply, {}, {}, true, "kept").fmt(), "draft — round 0 (clean) — kept");

    auto look = RoundEvent::make(4, Stage::Look, reply, {}, {}, true, "");
    EXPECT_EQ(look.fmt(), "look — round 4 (clean) — ");
    look.critique = Critique{"a green slime", {}, 7, Verdict::Yes};
    // Once a critique is set, the line quotes it in place of the round number and the finding
    // counts.
    EXPECT_EQ(look.fmt(), "look — reads as \"a green slime\" (yes, 7/10)");
    look.critique->score.reset();
    EXPECT_EQ(look.fmt(), "look — reads as \"a green slime\" (yes)");
    look.stage = Stage::Watch;
    look.critique->verdict = Verdict::Unsure;
    EXPECT_EQ(look.fmt(), "watch — moves as \"a green slime\" (unsure)");
}

TEST(TakesTest, LogTellsBeforeKeeping) {
    ForgeLog log;
    std::vector<std::size_t> seen;
    // The listener records the stored count at call time, so 0 then 1 shows that each event is
    // announced before it is appended.
    log.on_event = [&](const RoundEvent&) { seen.push_back(log.events.size()); };
    log.publish(RoundEvent{});
    log.publish(RoundEvent{});
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(log.next_round(), 0U);
    EXPECT_EQ(log.next_round(), 1U);
}

TEST(TakesTest, EarlierTryTexts) {
    EXPECT_EQ(EarlierTry{EarlierTry::Misread{"blob"}}.text(), "not blob");
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ((EarlierTry{EarlierTry::Stuck{"a box", {}, 4}}.text()), "stuck at 4/10 as a box");
}
