// A running run's buffered chunks as activity entries: what the agent said,
// its tool calls and their results, errors and requests for permission.

#include "agents/activity/log.hpp"
#include "agents/tests/steps_text.hpp"
#include "agents/torvane/activity.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "torvane-sdk/records.hpp"

#include <gtest/gtest.h>

namespace tallowin::agents::torvane {
namespace {

using activity::ActivityEvent;
using namespace std::chrono_literals;

// Fixed, and two years after the 2024 timestamps in the chunks, so an entry that took the wrong
// one of the two times stands out.
const Utc kStepsNow = std::chrono::sys_days{std::chrono::year{2026} / 5 / 2} + 10h;

// No machine, message or start time is set; whatever the entries show beyond the agent and the run
// comes from the chunks or the machine passed in.
TorvaneRun steps_run() {
    TorvaneRun run;
    run.agent_name = "scout";
    run.agent_id = *base::parse_uuid("7c4e1a2b-3d5f-4a6b-8c7d-9e0f1a2b3c4d");
    run.run_id = *base::parse_uuid("0000000a-0000-4000-8000-b0000000000a");
    run.status = RunStatus::Running;
    return run;
}
// Holds the run_id of steps_run, so the two have to be changed together or every key comparison
// fails.
const std::string kStepsPrefix = "torvane/0000000a-0000-4000-8000-b0000000000a";

// A chunk from its JSON text, as the service buffers it.
torvane_sdk::StreamChunk chunk(std::string_view json) {
    // Unreadable JSON is reported with its text and replaced by an empty chunk, so the test goes
    // on without reading a result that is not there.
    auto read = torvane_sdk::read_chunk(json);
    EXPECT_TRUE(read.has_value()) << json;
    return read ? *read : torvane_sdk::StreamChunk{};
}

// Runs the chunks through the same conversion at a fixed time. The views must outlive the call,
// which string literals do.
std::vector<ActivityEvent> steps(const std::vector<std::string_view>& chunks,
                                 std::optional<std::string> machine = std::nullopt) {
    std::vector<torvane_sdk::StreamChunk> read;
    for (auto c : chunks) read.push_back(chunk(c));
    return steps_to_activity(steps_run(), read, machine, kStepsNow);
}

// Throws for a Result, so tests read those through std::get on the event itself.
const ActivityEvent::New& entry_at(const std::vector<ActivityEvent>& events, std::size_t i) {
    return std::get<ActivityEvent::New>(events.at(i).value);
}

TEST(TorvaneSteps, TextIsHeldUntilAnotherChunkClosesIt) {
    const auto said = steps({R"({"type":"text","content":"Looking at ","metadata":{"timestamp":1714644000000}})",
                             R"({"type":"text","content":"the tests.","metadata":{"timestamp":1714644000500}})",
                             R"({"type":"tool_call","toolName":"Read","toolInput":{"file_path":"/w/src/app.cpp"},)"
                             R"("metadata":{"toolCallId":"c-1","timestamp":1714644001000}})"});
    // Three chunks make two entries: both texts are joined, and the tool call that closes them
    // adds its own.
    ASSERT_EQ(said.size(), 2u);
    const auto& text = entry_at(said, 0);
    // Key and time come from the first piece of text, not from the one 500 ms later, so the key
    // stays the same however many pieces follow.
    EXPECT_EQ(text.dedup_key, kStepsPrefix + "/said/1714644000000");
    EXPECT_EQ(text.text, "Looking at the tests.");
    EXPECT_EQ(text.kind, activity::ActivityKind::Said);
    EXPECT_EQ(text.at, activity::Time(1714644000000ms));
    EXPECT_EQ(activity::testing::step_lines(text.steps), (std::vector<std::string>{"it said: text Looking at the tests."}));
    const auto& call = entry_at(said, 1);
    EXPECT_EQ(call.dedup_key, kStepsPrefix + "/call/c-1");
    // Call and result share the id "c-1"; this key is what a later result is matched by.
    EXPECT_EQ(call.result_key, kStepsPrefix + "/result/c-1");
    EXPECT_EQ(call.text, "read app.cpp");
    EXPECT_EQ(call.kind, activity::ActivityKind::Tool);
    const auto& source = std::get<activity::TorvaneSource>(call.source.value);
    EXPECT_EQ(source.label, "scout");
    EXPECT_EQ(source.agent_id, steps_run().agent_id);
    EXPECT_EQ(source.run_id, steps_run().run_id);

    // Text at the end waits; an encrypted chunk between texts does not close it.
    const auto waiting = steps({R"({"type":"text","content":"one "})", R"({"type":"text","encrypted":true})",
                                R"({"type":"tool_call","encrypted":true,"toolName":"Bash"})",
                                R"({"type":"text","content":"two"})"});
    // The encrypted tool call neither closes the text nor gives an entry of its own.
    EXPECT_TRUE(waiting.empty());
    const auto closed = steps({R"({"type":"text","content":"one "})", R"({"type":"text","encrypted":true})",
                               R"({"type":"text","content":"two"})", R"({"type":"usage"})",
                               R"({"type":"text","content":"   "})", R"({"type":"usage"})"});
    ASSERT_EQ(closed.size(), 1u) << "an unknown type closes text; blank text gives nothing";
    EXPECT_EQ(entry_at(closed, 0).text, "one two");
    // Without a timestamp the key falls back to 0 and the time of the entry to now, as the next
    // check shows.
    EXPECT_EQ(entry_at(closed, 0).dedup_key, kStepsPrefix + "/said/0");
    EXPECT_EQ(entry_at(closed, 0).at, activity::Time(kStepsNow.time_since_epoch()));
}

TEST(TorvaneSteps, ResultsFindTheirCalls) {
    const auto events = steps({
        R"({"type":"tool_call","toolName":"grep","toolInput":{"pattern":"a"},"metadata":{"timestamp":100}})",
        R"({"type":"tool_call","toolName":"grep","toolInput":{"pattern":"b"},"metadata":{"timestamp":200}})",
        R"({"type":"tool_result","toolName":"grep","toolOutput":{"b":[1,2],"a":"x"},)"
        R"("metadata":{"status":"FAILED","executionTimeMs":42,"timestamp":300}})",
        R"({"type":"tool_result","toolName":"grep","content":"dropped"})",
        R"({"type":"tool_call","toolName":"fetch","metadata":{"toolCallId":"c-9","arguments":"not json"}})",
        R"({"type":"tool_result","toolName":"fetch","toolOutput":null,"content":"page text",)"
        R"("metadata":{"toolCallId":"c-9","status":"failed","executionTimeMs":-1}})",
        R"({"type":"tool_result","toolName":"other","toolOutput":7,"metadata":{"toolCallId":"c-10"}})",
    });
    // Seven chunks give six events. The second grep result has no call id and comes after the
    // latest grep call has been answered, so it is dropped; it is not handed to the older call at
    // 100 either.
    ASSERT_EQ(events.size(), 6u);
    // A call without an id is named by its tool and timestamp, here grep@100, which keeps two
    // calls of one tool apart.
    EXPECT_EQ(entry_at(events, 0).dedup_key, kStepsPrefix + "/call/grep@100");
    EXPECT_EQ(entry_at(events, 1).result_key, kStepsPrefix + "/result/grep@200");
    const auto& first = std::get<ActivityEvent::Result>(events.at(2).value);
    EXPECT_EQ(first.key, kStepsPrefix + "/result/grep@200") << "the latest call of that tool";
    // Structured output is written as indented JSON with its keys sorted, so "a" comes before "b"
    // although the chunk has them the other way round.
    EXPECT_EQ(first.result.text, "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ]\n}");
    EXPECT_FALSE(first.result.failed) << "only \"failed\" exactly";
    EXPECT_EQ(first.result.took, std::optional<activity::Duration>(42ms));
    EXPECT_EQ(first.result.ended_at, std::optional<activity::Time>(activity::Time(300ms)));
    const auto& call = entry_at(events, 3);
    EXPECT_EQ(call.dedup_key, kStepsPrefix + "/call/c-9");
    // Arguments that do not parse as JSON are shown as they came instead of being lost.
    EXPECT_EQ(activity::testing::step_lines(call.steps), (std::vector<std::string>{"arguments: code not json"}));
    const auto& second = std::get<ActivityEvent::Result>(events.at(4).value);
    EXPECT_EQ(second.key, kStepsPrefix + "/result/c-9");
    // A null toolOutput counts as none, so the content is used in its place.
    EXPECT_EQ(second.result.text, "page text");
    EXPECT_TRUE(second.result.failed);
    // The chunk gives -1 ms, and a negative time is treated as no time.
    EXPECT_EQ(second.result.took, std::nullopt);
    // No call with the id c-10 was seen, yet the result is still passed on, because its key can be
    // built from the id alone. The number 7 becomes plain text.
    EXPECT_EQ(std::get<ActivityEvent::Result>(events.at(5).value).result.text, "7");
}

TEST(TorvaneSteps, ErrorsAndApprovalsAskForAttention) {
    const auto events = steps({
        R"({"type":"tool_approval_required","toolName":"grep"})",
        R"({"type":"tool_approval_required","metadata":{"approvalId":"ap-3","timestamp":5}})",
        R"({"type":"error","content":"fallback","metadata":{"error":"x","timestamp":6,"machine":"  build\nbox  "}})",
        R"({"type":"error","content":"line one\nline two","metadata":{"machine":"later"}})",
    });
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(entry_at(events, 0).text, "is waiting for you to allow grep");
    // With neither an approval id nor a timestamp, the key ends in 0.
    EXPECT_EQ(entry_at(events, 0).dedup_key, kStepsPrefix + "/approval/0");
    EXPECT_EQ(entry_at(events, 0).kind, activity::ActivityKind::Note);
    EXPECT_FALSE(entry_at(events, 0).is_error);
    EXPECT_EQ(entry_at(events, 1).text, "is waiting for you to allow a tool");
    // The approval id goes before the timestamp 5, which the key does not show.
    EXPECT_EQ(entry_at(events, 1).dedup_key, kStepsPrefix + "/approval/ap-3");
    const auto& error = entry_at(events, 2);
    // The error in the metadata goes before the content, so "fallback" does not appear.
    EXPECT_EQ(error.text, "hit an error: x");
    EXPECT_TRUE(error.is_error);
    EXPECT_EQ(error.dedup_key, kStepsPrefix + "/error/6");
    EXPECT_EQ(activity::testing::step_lines(error.steps), (std::vector<std::string>{"what went wrong: text x"}));
    // The name is brought onto one line: the outer spaces go and the line break becomes a single
    // space.
    EXPECT_EQ(std::get<activity::TorvaneSource>(error.source.value).machine, std::optional<std::string>("build box"));
    // There is no error in the metadata, so the content is used. Its first line alone is shown,
    // and the ellipsis tells that more follows.
    EXPECT_EQ(entry_at(events, 3).text, "hit an error: line one…");
    EXPECT_EQ(std::get<activity::TorvaneSource>(entry_at(events, 3).source.value).machine,
              std::optional<std::string>("build box"))
        << "the first machine named stays";
    // A machine named in a later chunk is not written back into entries made before it.
    EXPECT_EQ(std::get<activity::TorvaneSource>(entry_at(events, 0).source.value).machine, std::nullopt);

    // A machine passed in by the caller goes before any that the chunks name.
    const auto known = steps({R"({"type":"error","content":"e","metadata":{"machine":"m2"}})"}, "given");
    EXPECT_EQ(std::get<activity::TorvaneSource>(entry_at(known, 0).source.value).machine,
              std::optional<std::string>("given"));
}

TEST(TorvaneSteps, OnlyTheLastThousandChunksAreReadAndTextStaysWithinItsBudget) {
    std::vector<torvane_sdk::StreamChunk> chunks;
    for (int i = 0; i < 1500; ++i) {
        torvane_sdk::StreamChunk c;
        c.type = "tool_approval_required";
        c.metadata.emplace("approvalId", base::json::Value(std::to_string(i)));
        chunks.push_back(std::move(c));
    }
    const auto events = steps_to_activity(steps_run(), chunks, std::nullopt, kStepsNow);
    ASSERT_EQ(events.size(), 1000u);
    // 1,500 - 1,000 = 500, so the oldest chunks are the ones skipped.
    EXPECT_EQ(entry_at(events, 0).dedup_key, kStepsPrefix + "/approval/500");

    std::vector<torvane_sdk::StreamChunk> long_text(3);
    long_text[0].type = long_text[1].type = "text";
    // An é takes two bytes in UTF-8, so even the first would bring the text to 32,769 bytes. The
    // text therefore stops at 32,767, before the character and not in the middle of it.
    long_text[0].content = std::string(32'767, 'a');
    long_text[1].content = "éé";  // the second character would pass the budget
    // Closes the text; without a chunk after it the text would be held back and there would be no
    // entry to measure.
    long_text[2].type = "done";
    const auto said = steps_to_activity(steps_run(), long_text, std::nullopt, kStepsNow);
    ASSERT_EQ(said.size(), 1u);
    const auto& body = std::get<activity::Plain>(entry_at(said, 0).steps.at(0).body).text;
    EXPECT_EQ(body.size(), 32'767u) << "no half character";
}

TEST(TorvaneSteps, TheSameChunksTwiceAddEachEntryToTheLogOnce) {
    const std::vector<std::string_view> chunks{
        R"({"type":"text","content":"hello","metadata":{"timestamp":10}})",
        R"({"type":"tool_call","toolName":"Bash","toolInput":{"command":"make"},"metadata":{"timestamp":20}})",
        R"({"type":"tool_result","toolName":"Bash","content":"ok","metadata":{"timestamp":30}})",
    };
    activity::ActivityLog log;
    std::atomic<std::uint64_t> seq{0};
    const auto now = std::chrono::time_point_cast<activity::Duration>(kStepsNow);
    // Returns true when the push changed the log. The same events again change nothing, because
    // their keys are already there.
    EXPECT_TRUE(log.push(steps(chunks), now, seq));
    EXPECT_FALSE(log.push(steps(chunks), now, seq));
    // Three events make two entries: the result is attached to the entry of its call, not added as
    // a third.
    ASSERT_EQ(log.entries().size(), 2u);
    ASSERT_NE(log.entries()[1]->result.get(), nullptr);
    EXPECT_EQ(log.entries()[1]->result.get()->text, "ok");
}

} // namespace
} // namespace tallowin::agents::torvane
