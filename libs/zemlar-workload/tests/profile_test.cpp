/*
 * Checks how a profile request is read from text or from an environment list, and how recorded
 * samples become folded text, a total and summary fields. The request tests hand plain strings to
 * the parser and compare the parsed value or the exact refusal. The Profile tests follow one order
 * of calls: build with a weight kind, record stacks, set the fuel used where fuel is the weight,
 * then read the results. Stacks are written as text with ';' between frames and the leaf last, so
 * no guest has to run.
 */
#include "zemlar-workload/profile.hpp"

#include "wasm/error.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
// The latest time this clock can express, so the deadline plays no part in these tests.
const auto kNoDeadline = Profile::Clock::time_point::max();

TEST(ProfileRequest, EachFaultIsRefusedWithItsOwnSentence) {
    const std::string twice = "the profile request names something twice";
    const std::string unread = "the profile request does not read";
    const std::string weight = "the profile's weight is time or fuel";
    const std::string rate = "the profile's rate is 1 to 1000 a second";
    const std::string no_file = "the profile request names no file";
    const std::string elsewhere = "a profile is written under /var/log/profile/ and nowhere else";
    // The folder prefix is 17 characters, so this path has 513, one more than the longest path
    // accepted.
    const std::string long_path = "out=/var/log/profile/" + std::string(513 - 17, 'a');
    struct Case {
        std::string value;
        std::string refusal;
    };
    // A repeated key is refused even when both values agree, a trailing ';' leaves an entry that
    // does not read, and values are matched with their case. The row with a NUL gives its length,
    // 24, because a plain literal would stop at the NUL and leave an acceptable path.
    const std::vector<Case> cases = {
        {"out=/var/log/profile/a;", unread},
        {"out=/var/log/profile/a;color=red", unread},
        {"", unread},
        {"out", unread},
        {"weight=Time;out=/var/log/profile/a", weight},
        {"out=/var/log/profile/a;weight=fuel;weight=fuel", twice},
        {"out=/var/log/profile/a;out=/var/log/profile/b", twice},
        {"hz=100;hz=100;out=/var/log/profile/a", twice},
        {"hz=0;out=/var/log/profile/a", rate},
        {"hz=1001;out=/var/log/profile/a", rate},
        {"hz=-5;out=/var/log/profile/a", rate},
        {"hz=;out=/var/log/profile/a", rate},
        {"hz=+;out=/var/log/profile/a", rate},
        {"hz=4294967296;out=/var/log/profile/a", rate},
        {"hz=50", no_file},
        {"out=/var/log/profile/", elsewhere},
        {"out=/var/log/profile/../x", elsewhere},
        {"out=/var/log/profile/./x", elsewhere},
        {"out=/var/log/profile/a//b", elsewhere},
        {"out=/var/log/profile/a/", elsewhere},
        {"out=/tmp/a", elsewhere},
        {"out=/var/log/profilex", elsewhere},
        {std::string("out=/var/log/profile/a\0b", 24), elsewhere},
        {long_path, elsewhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto r = profile::parse_request(c.value);
        // Ends the test on an accepted value, as there would be no refusal to read below.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.refusal);
    }
}

TEST(ProfileRequest, OnlyOutIsNeededAndTheOrderOfKeysDoesNotMatter) {
    EXPECT_EQ(profile::parse_request("out=/var/log/profile/a"), (ProfileRequest{"/var/log/profile/a", 100, ProfileWeight::Fuel}));
    const ProfileRequest full{"/var/log/profile/run/b.folded", 250, ProfileWeight::Time};
    EXPECT_EQ(profile::parse_request("out=/var/log/profile/run/b.folded;hz=250;weight=time"), full);
    // A plus before the digits is accepted, although a plus alone is refused above.
    EXPECT_EQ(profile::parse_request("weight=time;hz=+250;out=/var/log/profile/run/b.folded"), full);
    const std::string at_limit = "/var/log/profile/" + std::string(512 - 17, 'a');
    EXPECT_TRUE(profile::parse_request("out=" + at_limit));
}

TEST(ProfileRequest, TheVariableIsTakenOutOfTheEnvironment) {
    EnvPairs env = {{"A", "1"}, {"vortel_profile", "x"}, {"B", "2"}};
    const EnvPairs untouched = env;
    // The lower-case name is an ordinary variable: no request is found and the list stays as it
    // was.
    EXPECT_FALSE(profile::request_from_env(env).has_value());
    EXPECT_EQ(env, untouched);

    env.insert(env.begin() + 1, {"VORTEL_PROFILE", "out=/var/log/profile/a"});
    auto found = profile::request_from_env(env);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->out, "/var/log/profile/a");
    EXPECT_EQ(env, untouched);

    env.push_back({"VORTEL_PROFILE", "out=/var/log/profile/a"});
    env.push_back({"VORTEL_PROFILE", "out=/var/log/profile/b"});
    auto twice = profile::request_from_env(env);
    // The outer value says the variable was present, the inner one whether it could be read. Two
    // entries therefore give a present value that holds a refusal.
    ASSERT_TRUE(twice && !*twice);
    EXPECT_EQ(twice->error(), "the profile request names something twice");
}

TEST(Profile, FuelIsSharedByTheStacksInProportionToTheirSamples) {
    Profile p(ProfileWeight::Fuel, kNoDeadline);
    for (int i = 0; i < 3; ++i) p.record("main;A", 1);
    p.record("main;B", 1);
    // Three of the four samples get 1000 * 3 / 4 = 750 and the last one gets 250.
    p.set_fuel_used(1000);
    EXPECT_EQ(p.folded(), "main;A 750\nmain;B 250\n");
    EXPECT_EQ(p.total(), 1000u);
    const TraceFields summary = p.summary("tool");
    const TraceFields want = {{"name", "tool"}, {"samples", "4"}, {"weight", "fuel"}, {"top1", "A=75.0%"},
                              {"top2", "B=25.0%"}};
    EXPECT_EQ(summary, want);
}

TEST(Profile, TimeWeightsAddUpAndLeavesAreSummedAcrossStacks) {
    Profile p(ProfileWeight::Time, kNoDeadline);
    p.record("main;f;leaf", 30);
    p.record("main;g;leaf", 30);
    p.record("main;h", 40);
    p.record("solo", 1);
    EXPECT_EQ(p.top_leaves(2), (std::vector<std::pair<std::string, uint64_t>>{{"leaf", 60}, {"h", 40}}));
    EXPECT_EQ(p.folded(), "main;h 40\nmain;f;leaf 30\nmain;g;leaf 30\nsolo 1\n");
    // The first three fields are name, samples and weight. The leaf holds 30 + 30 of 101, which is
    // 59.4%.
    EXPECT_EQ(p.summary("x")[3], (std::pair<std::string, std::string>{"top1", "leaf=59.4%"}));
}

TEST(Profile, EqualValuesGoInByteOrderOfTheirText) {
    Profile p(ProfileWeight::Time, kNoDeadline);
    for (std::string s : {"b", "a;b", "a", "B", "\xc3\xa9"}) p.record(s, 5);
    // With equal weights the bytes decide: 'B' is 0x42, 'a' is 0x61, 'b' is 0x62 and the two-byte
    // character begins with 0xc3. A prefix such as "a" goes before "a;b".
    EXPECT_EQ(p.folded(), "B 5\na 5\na;b 5\nb 5\n\xc3\xa9 5\n");
    auto top = p.top_leaves(5);
    ASSERT_EQ(top.size(), 4u); // "a;b" and "b" share the leaf b
    EXPECT_EQ(top[0], (std::pair<std::string, uint64_t>{"b", 10}));
    EXPECT_EQ(top[1].first, "B");
    EXPECT_EQ(top[2].first, "a");
}

TEST(Profile, AFullTableCountsNewStacksAsOtherAndKnownOnesInTheirOwnLines) {
    Profile p(ProfileWeight::Time, kNoDeadline);
    for (size_t i = 0; i < Profile::kMaxStacks; ++i) p.record("s" + std::to_string(i), 1);
    p.record("new", 7);
    p.record("new", 7);
    p.record("s0", 100);
    EXPECT_EQ(p.samples(), Profile::kMaxStacks + 3);
    const std::string text = p.folded();
    EXPECT_TRUE(text.starts_with("s0 101\n")) << text.substr(0, 40);
    // The [other] line comes last, although its 14 outweighs the lines of 1 above it.
    EXPECT_TRUE(text.ends_with("\n[other] 14\n"));
    EXPECT_EQ(text.find("new"), std::string::npos);
    EXPECT_EQ(p.total(), Profile::kMaxStacks - 1 + 101 + 14);

    Profile fuel(ProfileWeight::Fuel, kNoDeadline);
    for (size_t i = 0; i < Profile::kMaxStacks; ++i) fuel.record("s" + std::to_string(i), 1);
    for (int i = 0; i < 2'000; ++i) fuel.record("over", 1);
    // The full table's samples and the 2,000 that found no room share this fuel, so the expected
    // 2000 depends on kMaxStacks.
    fuel.set_fuel_used(4'000);
    EXPECT_TRUE(fuel.folded().ends_with("\n[other] 2000\n"));
}

TEST(Profile, LinesPastTheTextLimitAreLeftOutAndTheirWeightShowsAsOther) {
    Profile p(ProfileWeight::Time, kNoDeadline);
    const std::string big(40'000, 'x');
    p.record(big + "1", 900); // 40,006 bytes with its line: fits
    p.record(big + "2", 800); // would pass 65,504: left out
    p.record("short", 700);   // fits after the one left out
    const std::string text = p.folded();
    // The limit covers the stack lines; the [other] line may come on top of it.
    EXPECT_LE(text.size(), Profile::kMaxFoldedBytes + std::string_view("[other] 800\n").size());
    EXPECT_EQ(text, big + "1 900\nshort 700\n[other] 800\n");
}

TEST(Profile, NoSamplesGiveAnEmptyTextAndNoTopFields) {
    Profile p(ProfileWeight::Fuel, kNoDeadline);
    // There are no samples to share this fuel among, so not even an [other] line may appear.
    p.set_fuel_used(5'000);
    EXPECT_EQ(p.folded(), "");
    EXPECT_EQ(p.summary("?"), (TraceFields{{"name", "?"}, {"samples", "0"}, {"weight", "fuel"}}));
}

TEST(Profile, FramesAreNamedForFoldedText) {
    wasm::BacktraceFrame f;
    f.func_index = 17;
    EXPECT_EQ(profile::frame_name(f), "func[17]");
    f.name = "a b;c\nd";
    // A space, a ';' or a newline inside a name would be taken for folded text's own separators.
    EXPECT_EQ(profile::frame_name(f), "a_b_c_d");
    // 160 characters, not bytes: a two-byte character is kept whole.
    std::string long_name;
    for (int i = 0; i < 170; ++i) long_name += "\xc3\xa9";
    f.name = long_name;
    EXPECT_EQ(profile::frame_name(f), long_name.substr(0, 320));

    const std::vector<std::string> none, tool = {"/usr/bin/tool", "x"}, bare = {"tool"};
    EXPECT_EQ(profile::program_name(none), "?");
    EXPECT_EQ(profile::program_name(tool), "tool");
    EXPECT_EQ(profile::program_name(bare), "tool");
}

} // namespace
} // namespace zemlar_workload
