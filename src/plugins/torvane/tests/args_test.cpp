/*
 * Checks how the verbs' JSON arguments are read, without a service or a plug-in instance. The
 * tables run requests through the reader and compare the whole refusal text, since that text is
 * what the caller sees. The other tests call the parsers for agents and option numbers and the
 * tally of names directly, with inputs placed on both sides of their bounds.
 */
#include "plugins/torvane/args.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace {

namespace pt = tallowin::plugins::torvane;

// A typing mistake in a test's JSON fails the test here and goes on with a default value, rather
// than dereferencing a failed parse.
base::json::Value json(const std::string& text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : base::json::Value();
}

// Folds both outcomes into one string, so accepted and refused requests can share a table.
std::string refusal(const std::string& verb, const std::string& args) {
    auto r = pt::read_request(verb, json(args));
    return r ? std::string("(accepted)") : r.error();
}

// Upper case on purpose: the cases below that get past the id show that it is accepted in this
// form.
const std::string kAgentIdText = "0F3C2A9E-5B7D-4C1E-9A2B-6D8E4F1A7C30";

// When several arguments are bad, the first check decides: the session "s-1" next to `new_session:
// true` is refused for its id, not for the clash. Bounds come in pairs, such as an agent of 200
// characters accepted and one of 201 refused. An agent of only blanks and @ signs counts as empty.
TEST(TorvaneArgs, EachVerbRefusesItsFirstBadArgumentInOrder) {
    // One character over the limit; dropping the first gives the 4000 that are still accepted.
    const std::string long_query(4'001, 'q');
    const struct {
        const char* verb;
        std::string args;
        std::string expected;
    } cases[] = {
        {"torvane.history", "{}", "missing `agent`"},
        {"torvane.history", R"({"agent":"Scout"})", "missing `session` (a session id from torvane.sessions)"},
        {"torvane.history", R"({"agent":"Scout","session":"short"})",
         "`session` is not a torvane session id (`short`) — torvane.sessions lists them"},
        {"torvane.history", R"({"agent":"Scout","session":"abc-1234/x"})",
         "`session` is not a torvane session id (`abc-1234/x`) — torvane.sessions lists them"},
        {"torvane.history", R"({"agent":"Scout","session":"s-1234:5.x_y"})", "(accepted)"},
        {"torvane.agent", R"({"agent":"Sc\tout"})",
         "`agent` has control characters in it — pass the agent's name or id"},
        {"torvane.agent", R"({"agent":"   "})", "`agent` is empty"},
        {"torvane.agent", R"({"agent":" @@ "})", "`agent` is empty"},
        {"torvane.agent", "{\"agent\":\"" + std::string(201, 'a') + "\"}",
         "`agent` is 201 characters — pass the agent's name, name#discriminator, or id"},
        {"torvane.agent", "{\"agent\":\"" + std::string(200, 'a') + "\"}", "(accepted)"},
        {"torvane.knowledge", "{\"query\":\"" + long_query + "\"}", "`query` is 4001 characters — keep it under 4000"},
        {"torvane.knowledge", "{\"query\":\"" + long_query.substr(1) + "\"}", "(accepted)"},
        {"torvane.knowledge", "{\"query\":\"q\",\"store\":\"" + std::string(201, 's') + "\"}",
         "`store` is 201 characters — keep it under 200"},
        {"torvane.agents", "{\"query\":\"" + std::string(201, 's') + "\"}",
         "`query` is 201 characters — keep it under 200"},
        {"torvane.ask", R"({"agent":"a","message":"hi","session":"s-123456","new_session":true})",
         "pass `session` or `new_session: true`, not both"},
        {"torvane.ask", R"({"agent":"a","message":"hi","session":"s-1","new_session":true})",
         "`session` is not a torvane session id (`s-1`) — torvane.sessions lists them"},
        {"torvane.ask", R"({"agent":"a","message":"hi","session":"s-123456","new_session":false})", "(accepted)"},
        {"torvane.assignment_decide", "{\"assignment\":\"" + kAgentIdText + "\",\"action\":\"Reject\",\"reason\":\"  \"}",
         "rejecting needs a `reason` — the agent reads it to know what to change"},
        {"torvane.assignment_decide", "{\"assignment\":\"" + kAgentIdText + "\",\"action\":\" cancel \"}", "(accepted)"},
        {"torvane.answer", "{\"assignment\":\"" + kAgentIdText + "\",\"question\":\"" + kAgentIdText + "\",\"answer\":\" \",\"options\":[]}",
         "missing `answer` (or `options`, the option numbers for a choice question)"},
        {"torvane.answer", "{\"assignment\":\"" + kAgentIdText + "\",\"question\":\"" + kAgentIdText + "\",\"answer\":\"a\",\"options\":[1]}",
         "pass `answer` or `options`, not both"},
        {"torvane.runs", R"({"limit":"x"})", "`limit` must be a whole number ≥ 0, got `x`"},
    };
    // The arguments are cut to 80 characters so that a failure does not print the 4001-character
    // query.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.verb, c.args), c.expected) << c.verb << " " << c.args.substr(0, 80);
}

TEST(TorvaneArgs, LimitsAreClampedAndZeroIsOne) {
    const auto knowledge = [](const char* limit) {
        auto r = pt::read_request("torvane.knowledge", json(fmt::format(R"({{"query":"q","limit":{}}})", limit)));
        // A refusal gives 999, which matches no expected limit and so shows up as a failure.
        return r ? std::get<pt::request::Knowledge>(*r).limit : 999;
    };
    // A limit out of range is moved to the nearest bound instead of being refused: 100 becomes 20
    // and 0 becomes 1. A null counts as absent and takes the default of 6.
    EXPECT_EQ(knowledge("100"), 20u);
    EXPECT_EQ(knowledge("0"), 1u);
    EXPECT_EQ(knowledge("null"), 6u);
    // The string "yes" is read as true, and the missing agent stays empty, which the runs verb
    // takes as a request for several agents.
    auto runs = pt::read_request("torvane.runs", json(R"({"limit":500,"active":"yes"})"));
    ASSERT_TRUE(runs) << runs.error();
    EXPECT_EQ(std::get<pt::request::Runs>(*runs).limit, 50u);
    EXPECT_TRUE(std::get<pt::request::Runs>(*runs).active);
    EXPECT_FALSE(std::get<pt::request::Runs>(*runs).agent);
}

TEST(TorvaneArgs, AgentIsAnIdANameOrANameWithADiscriminator) {
    using pt::AgentName;
    // The text splits at the # only if a name stands before it and a short run of letters or
    // digits right after it. A blank before the # is dropped while blanks inside the name stay; a
    // blank after it, a hyphen, nine characters or nothing at all leave the whole text as the
    // name. Leading @ signs are removed.
    const struct {
        const char* text;
        pt::AgentRef expected;
    } cases[] = {
        {"@@ Scout#0007 ", AgentName{"Scout", "0007"}},
        {"  Build  bot #ab12", AgentName{"Build  bot", "ab12"}},
        {"Scout # 12", AgentName{"Scout # 12", std::nullopt}},
        {"Scout#", AgentName{"Scout#", std::nullopt}},
        {"#1234", AgentName{"#1234", std::nullopt}},
        {"Scout#ab-1", AgentName{"Scout#ab-1", std::nullopt}},
        {"Scout#123456789", AgentName{"Scout#123456789", std::nullopt}},
        {"0F3C2A9E-5B7D-4C1E-9A2B-6D8E4F1A7C30", *torvane_sdk::Uuid::parse("0f3c2a9e-5b7d-4c1e-9a2b-6d8e4f1a7c30")},
    };
    for (const auto& c : cases) {
        auto got = pt::parse_agent(c.text);
        // Stops at the first failed parse, because the next line dereferences the result.
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(TorvaneArgs, OptionNumbersDropRepeatsAndRefuseWhatIsNotOne) {
    const auto numbers = [](const std::string& options) {
        return pt::option_numbers(json("{\"options\":" + options + "}"));
    };
    // A repeat is dropped and the first mention keeps its place, so 2,0,2 gives 2 then 0, not a
    // sorted list.
    EXPECT_EQ(numbers(R"("2,0,2")"), (std::vector<std::uint64_t>{2, 0}));
    EXPECT_EQ(numbers("[2,0,2]"), (std::vector<std::uint64_t>{2, 0}));
    // Empty pieces between commas are skipped, and a plus sign and blanks around a number are
    // allowed.
    EXPECT_EQ(numbers(R"("1,, +3 ")"), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(numbers("null"), std::vector<std::uint64_t>{});
    // For an array the message names the position of the bad element; for a single value or a
    // string it names only `options`.
    EXPECT_EQ(numbers("[-1]").error(), "`options[0]` must be an option number (0, 1, 2…), got -1");
    EXPECT_EQ(numbers("[0, 1001]").error(), "`options[1]` must be an option number (0, 1, 2…), got 1001");
    EXPECT_EQ(numbers("2.5").error(), "`options` must be an option number (0, 1, 2…), got 2.5");
    EXPECT_EQ(numbers(R"("1,x")").error(), "`options` must be an option number (0, 1, 2…), got \"x\"");
    EXPECT_EQ(numbers("true").error(), "`options` must be a list of option numbers, like [0, 2]");
    std::string fifty = "[0", fifty_one;
    for (int i = 1; i < 50; ++i) fifty += fmt::format(",{}", i);
    // Taken before the closing bracket is added, so both lists share the numbers 0 to 49. They are
    // all different, so dropping repeats cannot bring the 51 back under the bound.
    fifty_one = fifty + ",50]";
    fifty += "]";
    EXPECT_EQ(numbers(fifty)->size(), 50u);
    EXPECT_EQ(numbers(fifty_one).error(), "`options` names 51 options — a question has far fewer");
}

// Names appear in the order first seen, and a count only from two up. Of fourteen different names
// the first twelve are kept, with no mark for the rest.
TEST(TorvaneArgs, NameTallyCountsRepeatsInFirstOrder) {
    EXPECT_EQ(pt::name_tally({"a", "b", "a", "c"}), "a ×2, b, c");
    EXPECT_EQ(pt::name_tally({"grep", "grep", "read"}), "grep ×2, read");
    std::vector<std::string> many;
    for (int i = 0; i < 14; ++i) many.push_back(fmt::format("t{}", i));
    EXPECT_EQ(pt::name_tally(many), "t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11");
}

} // namespace
