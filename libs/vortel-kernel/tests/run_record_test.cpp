/*
 * Tests how a run's JSON record is read: which faults reject it and which values are quietly
 * adjusted. Cases put members in front of a complete valid record, and since the first of two
 * equal members counts, each one overrides a single value without a new document. The first test
 * collects refusals and their near misses. The second follows accepted records into their fields,
 * including those filled in when a member is absent.
 */
#include "vortel-kernel/agent/run_record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace vortel_kernel;

constexpr std::string_view kRunFolder = "r0123456789ab";

// A record that reads, with `extra` members put first so that they count.
std::string run_json(std::string_view extra = "") {
    // Doubled braces are how `fmt` writes a literal brace, and the single pair takes `extra`.
    // Members passed in must end with a comma, because `"schema"` follows directly.
    return fmt::format(R"({{{}"schema":1,"id":"r0123456789ab","state":"running","as":"agent","name":"helper",)"
                       R"("cwd":"/home/a","home":"/home/a","order":"3"}})",
                       extra);
}

std::string run_outcome(std::string_view text, std::string_view folder = kRunFolder) {
    const auto record = RunRecord::parse(text, folder);
    return record ? std::string("read") : record.error();
}

TEST(RunRecord, IdentityFieldsAreStrict) {
    // An unknown tool is refused in second place but passes in seventh, behind six known names.
    // Null is accepted for `model` and refused for `tokens_out`. The value 4294967296 is 2^32, one
    // more than 32 bits can hold. `order` has to be a string of digits: the bare number 7 is
    // refused, and so is 18446744073709551616, which is 2^64. A start time may be negative, but an
    // end time may not be a fraction.
    const std::pair<std::string, std::string> cases[] = {
        {run_json(), "read"},
        {run_json(R"("schema":2,)"), "not a record this system writes"},
        {run_json(R"("schema":1.5,)"), "not a record this system writes"},
        {run_json(R"("schema":"1",)"), "not a record this system writes"},
        {"[1]", "not a record this system writes"},
        {"{", "not JSON (expected a quoted key at byte 1)"},
        {run_json(R"("state":"Running",)"), "its state is not one a run has"},
        {run_json(R"("as":"boss",)"), "its `as` is not owner or agent"},
        {run_json(R"("name":"-agent",)"), "its name is not an agent's name"},
        {run_json(R"("name":7,)"), "`name` is not text"},
        {run_json(R"("tools":"shell",)"), "`tools` is not a list"},
        {run_json(R"("tools":["shell","hammer"],)"), "it names a tool there is no such thing as"},
        {run_json(R"("tools":["shell","shell","read_file","list_dir","edit_file","write_file","hammer"],)"), "read"},
        {run_json(R"("cwd":"home",)"), "its directories are not absolute paths"},
        {run_json(R"("native":1,)"), "`native` is not true or false"},
        {run_json(R"("model":null,)"), "read"},
        {run_json(fmt::format(R"("model":"{}",)", std::string(513, 'm'))), "`model` is too long"},
        {run_json(R"("context_len":4294967296,)"), "`context_len` is out of range"},
        {run_json(R"("steps":4294967296,)"), "`steps` is out of range"},
        {run_json(R"("tokens_in":1.5,)"), "`tokens_in` is not a count"},
        {run_json(R"("tokens_out":-1,)"), "`tokens_out` is not a count"},
        {run_json(R"("tokens_out":null,)"), "`tokens_out` is not a count"},
        {run_json(R"("started_at":-5,)"), "read"},
        {run_json(R"("ended_at":0.5,)"), "`ended_at` is not a time"},
        {run_json(R"("order":7,)"), "`order` is not a count"},
        {run_json(R"("order":"-7",)"), "`order` is not a count"},
        {run_json(R"("order":"18446744073709551616",)"), "`order` is not a count"},
        {run_json(R"("window_steps":4294967296,)"), "`window_steps` is out of range"},
    };
    for (const auto& [text, outcome] : cases) EXPECT_EQ(run_outcome(text), outcome) << text;
    // The record keeps its id while the folder differs in letter case, in its first letter or by
    // one extra digit, so the comparison is exact.
    for (const auto folder : {"r0123456789AB", "x0123456789ab", "r0123456789abc"})
        EXPECT_EQ(run_outcome(run_json(), folder), "its id is not the directory it is in") << folder;
}

TEST(RunRecord, TheRestIsLenientAndClamped) {
    // The `as` value is trimmed and lowercased, while `state` had to match exactly in the test
    // above. The second `state` is not a valid one, and the record still reads because the first
    // counts.
    auto record = RunRecord::parse(run_json(R"("as":" Agent ","name":"My-Agent_1","state":"stopped","state":"x",)"
                                            R"("max_steps":0,"max_minutes":10000,"resumes":5000000000,)"
                                            R"("tools":["shell","shell"],"order":"+7",)"),
                                   kRunFolder);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->as, RunAs::agent);
    EXPECT_EQ(record->name, "my-agent_1");
    EXPECT_EQ(record->state, RunState::stopped);
    // Limits are pulled into range instead of being refused: 0 steps become 1 and 10000 minutes
    // become 1440, which is one day.
    EXPECT_EQ(record->max_steps, 1U);
    EXPECT_EQ(record->max_minutes, 1440U);
    // `max_tokens` was not given, and its value is the lowest one, 1.
    EXPECT_EQ(record->max_tokens, 1U);
    // 5000000000 does not fit 32 bits and is cut to the largest value that does, where `steps` or
    // `context_len` would be refused.
    EXPECT_EQ(record->resumes, 4294967295U);
    // Repeated tools are kept as written.
    EXPECT_EQ(record->tools, (std::vector<AgentTool>{AgentTool::shell, AgentTool::shell}));
    EXPECT_EQ(record->order, 7U);
    EXPECT_EQ(record->next_seq, 1U);
    EXPECT_EQ(record->model, "");

    record = RunRecord::parse(run_json(R"("max_steps":500,"max_tokens":200000000,"next_seq":9,"native":true,)"), kRunFolder);
    ASSERT_TRUE(record) << record.error();
    // The upper ends of the ranges: 500 steps drop to 200, and 200 million tokens drop to 100
    // million.
    EXPECT_EQ(record->max_steps, 200U);
    EXPECT_EQ(record->max_tokens, 100000000U);
    EXPECT_EQ(record->next_seq, 9U);
    EXPECT_TRUE(record->native);
}

} // namespace
