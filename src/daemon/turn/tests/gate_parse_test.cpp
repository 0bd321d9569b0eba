/*
 * Tables of raw model replies and the verdict each must parse to, one test per gate question. The
 * replies mix prose, fences, several objects and wrongly typed fields, so the rows fix how lenient
 * each parser is: force, memory and destructive take words for a flag, while ambient wants a real
 * boolean. An empty optional means that no verdict could be read.
 */
#include "daemon/turn/gate_parse.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using namespace tallowin::daemon::gate;

namespace {

TEST(GateVerdicts, Force) {
    struct Case {
        std::string reply;
        std::optional<ForceVerdict> want;
    };
    // Where a reply holds several objects the last decides: true then false gives false, and true
    // then null or a list gives no verdict instead of falling back to the first. A brace left open
    // spoils the good object after it.
    const std::vector<Case> cases = {
        {"Sure:\n```json\n{\"force\": \"Yes\", \"reason\": \"asks a question\"}\n```\nok",
         ForceVerdict{true, "asks a question"}},
        {R"({"force": 2})", ForceVerdict{true, ""}},
        {R"({"force": 0.0})", ForceVerdict{false, ""}},
        {R"({"force": " RESPOND "})", ForceVerdict{true, ""}},
        {R"({"force": "no"})", ForceVerdict{false, ""}},
        {R"({"force": true} {"force": null})", std::nullopt},
        {R"({"force": true} {"force": []})", std::nullopt},
        {R"({"force": true} then {"force": false})", ForceVerdict{false, ""}},
        {R"({"force": true, "reason": 3})", ForceVerdict{true, ""}},
        {"no braces", std::nullopt},
        {R"(a lone { then {"force": true})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_force_reply(c.reply), c.want) << c.reply;
}

TEST(GateVerdicts, Ambient) {
    struct Case {
        std::string reply;
        std::optional<AmbientVerdict> want;
    };
    // A reason may be missing but not null. Unlike the force table, an unreadable last object does
    // not erase an earlier one, so the `x` verdict stands.
    const std::vector<Case> cases = {
        {R"({"speak": "true"})", std::nullopt},
        {R"({"speak": 1})", std::nullopt},
        {R"({"speak": true, "reason": null})", std::nullopt},
        {R"({"speak": true, "reason": "x"} {"speak": true, "reason": null})", AmbientVerdict{true, "x"}},
        {R"({"speak": false})", AmbientVerdict{false, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ambient_reply(c.reply), c.want) << c.reply;
}

TEST(GateVerdicts, Memory) {
    struct Case {
        std::string reply;
        std::optional<MemoryVerdict> want;
    };
    // Salience is clamped to 0..1, so 7 gives 1.0 and -3 gives 0.0; `high` and `inf` fall back to
    // 0.4. A null `keep` counts as keep.
    const std::vector<Case> cases = {
        {R"({"keep": null})", MemoryVerdict{"", 0.4f, true}},
        {R"({"keep": " KEEP ", "salience": " 0.9 "})", MemoryVerdict{"", 0.9f, true}},
        {R"({"keep": true, "salience": 7})", MemoryVerdict{"", 1.0f, true}},
        {R"({"keep": true, "salience": -3})", MemoryVerdict{"", 0.0f, true}},
        {R"({"keep": "nope", "salience": "high", "reason": "meh"})", MemoryVerdict{"meh", 0.4f, false}},
        {R"({"keep": 0, "salience": "inf"})", MemoryVerdict{"", 0.4f, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_memory_reply(c.reply), c.want) << c.reply;
}

TEST(GateVerdicts, Destructive) {
    struct Case {
        std::string reply;
        std::optional<DestructiveVerdict> want;
    };
    // Both orders lean towards destructive. A later yes beats an earlier no and gets 0.5, as its
    // own object names no confidence; an earlier yes survives a later no and keeps its 0.8.
    const std::vector<Case> cases = {
        {R"({"destructive": false, "confidence": 0.9} {"destructive": "yes"})", DestructiveVerdict{"", 0.5f, true}},
        {R"({"destructive": true, "confidence": 0.8} {"destructive": false, "confidence": 0.9})",
         DestructiveVerdict{"", 0.8f, true}},
        {R"({"destructive": "YES", "confidence": "0.9", "reason": "wipes"})", DestructiveVerdict{"wipes", 0.9f, true}},
        {R"({"destructive": true, "confidence": 1.7})", DestructiveVerdict{"", 1.0f, true}},
        {R"({"destructive": true, "confidence": true})", DestructiveVerdict{"", 0.5f, true}},
        {R"({"destructive": "maybe"})", DestructiveVerdict{"", 0.5f, false}},
        {R"({"destructive": ""})", DestructiveVerdict{"", 0.5f, false}},
        {R"({"destructive": null})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_destructive_reply(c.reply), c.want) << c.reply;
}

TEST(GateVerdicts, Summary) {
    EXPECT_EQ(parse_summary_reply(R"({"summary": "  two lines merged  "})"), "two lines merged");
    // The last object decides here too: its blank summary yields nothing, not `old`.
    EXPECT_EQ(parse_summary_reply(R"({"summary": "old"} {"summary": "   "})"), std::nullopt);
    EXPECT_EQ(parse_summary_reply(R"({"summary": 3})"), std::nullopt);
}

} // namespace
