/*
 * Feeds whole reply strings to `zeln::parse_reply` and checks both halves of its result: the
 * document that was recovered and the findings that describe what was dropped or repaired. Source
 * positions are checked against the raw reply, so surrounding prose and fences still count as
 * lines. The last test rebuilds the sort key of the findings to pin their order.
 */
#include "helpers.hpp"
#include "mosaikon/reply.hpp"

#include <gtest/gtest.h>

using namespace mosaikon;
using mosaikon::testing::find_code;

TEST(Reply, FencedDocumentInsideProse) {
    auto r = zeln::parse_reply("Here it is:\n```zeln\nmosaikon 1\nsize 2x1\nsprite a\nkx\nanim i\nstep a\n```\n"
                               "Enjoy!\n");
    ASSERT_GE(r.issues.size(), 3u);
    EXPECT_EQ(r.issues[0].message, "dropped 1 line(s) of text before the `mosaikon` header");
    EXPECT_EQ(*r.issues[0].fix, "start the reply with `mosaikon 1` — no preamble");
    EXPECT_EQ(r.issues[0].span.line, 1u);
    EXPECT_EQ(r.issues[1].message, "stripped a markdown code fence");
    EXPECT_EQ(r.issues[1].span.line, 2u);
    EXPECT_EQ(find_code(r.issues, LintCode::E105)->span, (SourceSpan{6, 2, 1}));
    EXPECT_EQ(find_code(r.issues, LintCode::E003)->span.line, 10u);
    ASSERT_EQ(r.document.sprites.size(), 1u);
    for (std::size_t i = 1; i < r.issues.size(); ++i)
        EXPECT_LE(r.issues[i - 1].span.line, r.issues[i].span.line);
}

TEST(Reply, LineRepairs) {
    // The string literals are split after `\x97` and `\x9C` because a hex escape would otherwise
    // swallow the following `1` or `ca`.
    auto r = zeln::parse_reply("\xEF\xBB\xBFmosaikon 1\n\xEF\xBB\xBF\xEF\xBB\xBFsize 4\xC3\x97" "1\n12| sprite a\n"
                               "13: kkkk\nmeta mood \xE2\x80\x9C" "calm\xE2\x80\x9D\nanim i\r\nstep a\n");
    EXPECT_EQ(r.document.width, 4);
    EXPECT_EQ(r.document.meta.at("mood"), "calm");
    ASSERT_EQ(r.document.sprites.size(), 1u);
    EXPECT_EQ(r.document.sprites[0].grid.at(3, 0), 0);
    // These repairs are silent: byte order marks, `×` for `x`, line-number gutters, curly quotes
    // and CRLF must leave no finding at all.
    for (auto& i : r.issues) ADD_FAILURE() << to_string(i);

    // A five-digit gutter is not stripped, so the finding quotes the line whole.
    auto kept = zeln::parse_reply("mosaikon 1\n12345| kkkk\n12 kkkk\n");
    EXPECT_NE(find_code(kept.issues, LintCode::E003)->message.find("12345| kkkk"), std::string::npos);
    auto tab = zeln::parse_reply("mosaikon 1\nsize 3x1\nsprite a\nk\tk\nanim i\nstep a\n");
    EXPECT_TRUE(find_code(tab.issues, LintCode::E106));
    // An en space is reported as an unknown character, while the tab above gets its own code.
    auto en = zeln::parse_reply("mosaikon 1\nsize 3x1\nsprite a\nk\xE2\x80\x82k\nanim i\nstep a\n");
    EXPECT_TRUE(find_code(en.issues, LintCode::E105));
}

TEST(Reply, PreambleBlankLinesAndHeaderlessFences) {
    auto blank = zeln::parse_reply("\n\nmosaikon 1\nsize 1x1\nsprite a\nk\nanim i\nstep a\n");
    EXPECT_FALSE(find_code(blank.issues, LintCode::E008));
    EXPECT_EQ(blank.document.sprites[0].span.line, 5u);

    // With no header to look for, the opening fence marks where the document starts.
    auto headless = zeln::parse_reply("Sure thing\n```\nsize 1x1\nsprite a\nk\n```\n");
    auto* dropped = find_code(headless.issues, LintCode::E008);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->message, "dropped 1 line(s) of text before the code fence");
    EXPECT_TRUE(find_code(headless.issues, LintCode::E001));
    EXPECT_EQ(headless.document.sprites.size(), 1u);
}

TEST(Reply, FindingsAreSortedStably) {
    auto r = zeln::parse_reply("mosaikon 1\nsize 2x2\nsprite a\nkx\nkx\nanim i\nstep a\n");
    for (std::size_t i = 1; i < r.issues.size(); ++i) {
        const auto &a = r.issues[i - 1], &b = r.issues[i];
        // Ties on line and column are settled by severity and then by the code's text.
        auto key = [](const LintIssue& x) {
            return std::tuple{x.span.line, x.span.column, static_cast<int>(x.severity), std::string(as_str(x.code))};
        };
        EXPECT_LE(key(a), key(b));
    }
}
