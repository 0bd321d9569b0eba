/*
 * Tests how a turn's plug-in reads are run together and reported. Some tests check the pure text
 * builders, batch_feedback and batch_label. Others call read_plugins directly, swapping in a clock
 * or thread spawner where time or thread failure matters. The rest go through start_plugin_batch
 * and look at the event handed back and the chat lines in EffectWorld. Where reads must overlap,
 * the fake plug-in's answers block on a gate, so a test first waits for the wanted state and then
 * opens the gate to let the workers finish.
 */
#include "daemon/turn/read_batch.hpp"

#include "daemon/tests/support.hpp"
#include "daemon/turn/tests/effect_world.hpp"
#include "daemon/turn/tests/fake_plugins.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace tallowin::daemon {
namespace {

using testing::EffectWorld;
using testing::eventually;
using testing::fake_set;
using testing::read_verb;

// The empty argument object is what shows up as "{}" in the chat line when a batch can't start.
ToolCall read_call(std::string verb) { return ToolCall{Plugin{std::move(verb), base::json::Value::object()}}; }

// The title and the verb differ on purpose, so a test can tell which of the two an outcome or
// label was built from.
std::vector<PluginRead> reads_of(const std::vector<std::string>& verbs) {
    std::vector<PluginRead> out;
    for (const auto& verb : verbs) out.push_back({verb, "Run " + verb, base::json::Value::object()});
    return out;
}

// How many characters of each outcome's text the feedback kept: texts are
// runs of one digit each, and a cut body gave ten of its characters to the mark.
std::vector<std::size_t> shares(const std::string& feedback, const std::vector<std::size_t>& lengths) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // Text 0 is made of '1', text 1 of '2' and so on, which works for up to nine texts. Titles
        // must hold no digits or the counts would be off.
        const char digit = static_cast<char>('1' + i);
        const auto kept = static_cast<std::size_t>(std::ranges::count(feedback, digit));
        // The mark "\n[clipped]" is ten characters and counts against the body's share: a 7,000
        // character text given 5,258 keeps 5,248 digits, and adding 10 restores the share.
        out.push_back(kept < lengths[i] ? kept + 10 : kept);
    }
    return out;
}

TEST(ReadBatchFeedback, FairSharesWithinTheBudget) {
    struct Case {
        std::size_t header;
        std::vector<std::size_t> texts;
        std::vector<std::size_t> want;
    };
    // The whole feedback may take 16,000 characters, with two between neighbouring sections. In
    // the first case four headers (120) and three gaps (6) leave 15,874; the short text takes its
    // 100, and the other three split 15,774 into 5,258 each. In the second, 15,874 over four
    // leaves two spare characters, which go to the last two. In the third there is room for more,
    // but one body stops at 6,000. In the last nothing is cut, and an empty text is allowed.
    for (const Case& c : {Case{30, {7'000, 100, 6'500, 12'000}, {5'258, 100, 5'258, 5'258}},
                          Case{30, {7'000, 9'000, 6'500, 12'000}, {3'968, 3'968, 3'969, 3'969}},
                          Case{60, {100, 5'000, 20'000}, {100, 5'000, 6'000}}, Case{30, {0, 10}, {0, 10}}}) {
        std::vector<ReadOutcome> outcomes;
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            // "### " + title + " (ok)\n" is the header.
            const std::string title(c.header - 10, 'x');
            outcomes.push_back({title, std::string(c.texts[i], static_cast<char>('1' + i)), true});
        }
        const std::string feedback = batch_feedback(outcomes);
        EXPECT_EQ(shares(feedback, c.texts), c.want) << c.texts.size() << " texts, first " << c.texts[0];
        EXPECT_TRUE(feedback.starts_with("### " + outcomes[0].title + " (ok)\n"));
    }
    // Headers alone over the budget: every body is cut away and the whole to 16,000.
    std::vector<ReadOutcome> huge;
    for (int i = 0; i < 3; ++i) huge.push_back({std::string(6'000, 'x'), "body", false});
    const std::string feedback = batch_feedback(huge);
    // Neither titles nor headers contain a 'b', so a single one would mean that part of a "body"
    // survived.
    EXPECT_EQ(std::ranges::count(feedback, 'b'), 0);
    EXPECT_TRUE(feedback.ends_with("\n[clipped]"));
    EXPECT_EQ(feedback.size(), 16'000u);
}

TEST(ReadBatchLabel, CountsEveryReadAndCutsAt160) {
    // A lone read is labelled by its title; several are labelled by their count and verbs.
    EXPECT_EQ(batch_label(reads_of({"a.one"})), "Run a.one");
    EXPECT_EQ(batch_label(reads_of({"a.one", "b.two"})), "2 reads: a.one, b.two");
    std::vector<std::string> verbs(30, "kilnor.a_rather_long_verb_name");
    const std::string label = batch_label(reads_of(verbs));
    EXPECT_TRUE(label.starts_with("30 reads: kilnor.a_rather_long_verb_name, ")) << label;
    EXPECT_TRUE(label.ends_with("…"));
    // The limit counts characters, not bytes: the ellipsis is three bytes in UTF-8, so 159 ASCII
    // characters plus it make 160 characters but 162 bytes.
    EXPECT_EQ(std::string_view(label).substr(0, label.size() - 3).size(), 159u);
}

// GoogleTest builds a new fixture for each test, so the exact counts of chat lines and log entries
// below start afresh.
struct ReadBatch : ::testing::Test {
    EffectWorld world;
    test_support::LogCapture log;
};

TEST_F(ReadBatch, FifteenReadsRunTwelveAndSayWhyNotTheRest) {
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo")});
    world.handles.plugins = fake.set;
    std::vector<ToolCall> calls(15, read_call("kilnor.repo"));
    calls.insert(calls.begin() + 3, ToolCall{Now{}}); // not a plug-in call: dropped
    start_plugin_batch(world.handles, std::move(calls), TurnOrigin{"why", 1, false, false});
    {
        std::lock_guard lock(world.handles.view->mutex);
        // Nothing waits between the start and this check, so the activity has to be set before
        // start_plugin_batch returns.
        EXPECT_EQ(world.handles.view->data.activity, "working");
        EXPECT_TRUE(world.handles.view->data.activity_detail.starts_with("reading — 15 reads: kilnor.repo, "));
    }
    const auto result = world.next_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(fake.fake->calls(), 12u);
    // The three reads that were not run count as failures, so the batch as a whole is not ok even
    // though twelve answered.
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->untrusted);
    EXPECT_TRUE(result->chained);
    EXPECT_EQ(result->origin.depth, 1u);
    EXPECT_TRUE(result->title.starts_with("15 reads: "));
    const std::string not_run =
        "not run — one turn fires at most 12 reads; fire it again next turn if you still need it";
    std::size_t count = 0;
    for (auto at = result->text.find(not_run); at != std::string::npos; at = result->text.find(not_run, at + 1)) ++count;
    // 15 reads less the 12 allowed; the dropped call is neither counted nor reported.
    EXPECT_EQ(count, 3u);
    const auto all = world.lines();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].untrusted);
    EXPECT_TRUE(all[0].body.starts_with("✗ 15 reads: ")) << all[0].body;
}

TEST_F(ReadBatch, OneReadShowsItsWholeTextAndHandsBackTheBudgetedOne) {
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo")});
    // 7,000 is above the 6,000 one body may have in the feedback, so the returned text is cut
    // while the chat line below must not be.
    fake.fake->answer([](const base::json::Value&) { return std::string(7'000, 'r'); });
    world.handles.plugins = fake.set;
    start_plugin_batch(world.handles, {read_call("kilnor.repo")}, TurnOrigin{});
    const auto result = world.next_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_TRUE(result->text.ends_with("\n[clipped]"));
    const auto all = world.lines();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].body, "✦ " + result->title + " — " + std::string(7'000, 'r'));
}

TEST_F(ReadBatch, AReadThatNeverAnswersIsGivenUpAtTheDeadline) {
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo"), read_verb("kilnor.hang")});
    fake.fake->answer_for("kilnor.hang", fake.fake->waiting("late"));
    // Time passes the deadline only once the other reads have answered.
    const auto start = std::chrono::steady_clock::now();
    BatchTiming timing;
    timing.now = [&] {
        // The jump to 301 s is tied to the two "ok" log entries, not to real time. Jumping sooner
        // could give up the quick reads as well, and the test would depend on thread timing.
        return log.starting_with("daemon plugin read :: ok :: ").size() == 2 ? start + std::chrono::seconds(301) : start;
    };
    const auto outcomes = read_plugins(reads_of({"kilnor.repo", "kilnor.hang", "kilnor.repo"}),
                                       ReadContext{std::nullopt, fake.set}, spawn_detached_thread, timing);
    // The abandoned read is still blocked in its worker; opening the gate lets that thread end.
    fake.fake->open_gate();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], (ReadOutcome{"Run kilnor.repo", "kilnor.repo answered", true}));
    // Outcomes keep the order of the requests, so the missing answer sits in the middle although
    // it was settled last.
    EXPECT_EQ(outcomes[1], (ReadOutcome{"Run kilnor.hang",
                                        "no answer after 300s — the read is still running past the batch deadline; its "
                                        "result will not reach you",
                                        false}));
    EXPECT_TRUE(outcomes[2].ok);
    EXPECT_EQ(log.count("daemon plugin read :: batch deadline (300s) passed with reads outstanding"), 1u);
}

TEST_F(ReadBatch, AReadThatThrowsFailsAloneAndGivesItsPlaceBack) {
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo"), read_verb("kilnor.boom"), read_verb("kilnor.odd")});
    fake.fake->answer_for("kilnor.boom", [](const base::json::Value&) -> std::expected<std::string, std::string> {
        throw std::runtime_error("index out of range");
    });
    fake.fake->answer_for("kilnor.odd", [](const base::json::Value&) -> std::expected<std::string, std::string> {
        // An int has no what(), so this covers exceptions that don't derive from std::exception;
        // one escaping a worker thread would end the process.
        throw 7;
    });
    const auto outcomes = read_plugins(reads_of({"kilnor.boom", "kilnor.repo", "kilnor.odd"}),
                                       ReadContext{std::nullopt, fake.set});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].text, "kilnor.boom: the read crashed (index out of range)");
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_TRUE(outcomes[1].ok);
    EXPECT_EQ(outcomes[2].text, "kilnor.odd: the read crashed (no message)");
    // Every place was given back: eight more reads can all be in flight at once.
    fake.fake->answer(fake.fake->waiting("ok"));
    std::jthread batch([&] { (void)read_plugins(reads_of(std::vector<std::string>(8, "kilnor.repo")), {std::nullopt, fake.set}); });
    // If each of the two throwing reads had kept its place, at most six could be in flight here
    // and the wait would fail. The gate has to open before the jthread is destroyed, since its
    // destructor joins a batch that is blocked until then.
    EXPECT_TRUE(eventually([&] { return fake.fake->in_flight() == 8; }));
    fake.fake->open_gate();
}

TEST_F(ReadBatch, TwoBatchesNeverHaveMoreThanEightReadsInFlight) {
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo")});
    fake.fake->answer(fake.fake->waiting("done"));
    // Declared before the threads, so they are joined before the counter they write to goes away.
    std::atomic<int> finished = 0;
    auto run = [&] {
        (void)read_plugins(reads_of(std::vector<std::string>(8, "kilnor.repo")), {std::nullopt, fake.set});
        ++finished;
    };
    std::jthread first(run), second(run);
    ASSERT_TRUE(eventually([&] { return fake.fake->in_flight() == 8; }));
    // Give a broken gate the chance to let the other batch's workers in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Each batch alone could fill all eight places, so a limit kept per batch would show up as 16
    // here.
    EXPECT_EQ(fake.fake->most_in_flight(), 8u);
    fake.fake->open_gate();
    ASSERT_TRUE(eventually([&] { return finished == 2; }));
    EXPECT_EQ(fake.fake->calls(), 16u);
    EXPECT_EQ(fake.fake->most_in_flight(), 8u);
}

TEST_F(ReadBatch, WithoutWorkerThreadsTheBatchThreadReadsItself) {
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo")});
    const SpawnThread no_threads = [](std::string, std::function<void()>) -> base::Result<void> {
        return base::fail("Resource temporarily unavailable");
    };
    const auto outcomes = read_plugins(reads_of({"kilnor.repo", "kilnor.repo"}), {std::nullopt, fake.set}, no_threads);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].ok && outcomes[1].ok);
    // One failed attempt is logged for each of the two reads, and both are still answered on the
    // calling thread.
    EXPECT_EQ(log.count("daemon plugin read :: couldn't spawn a worker: Resource temporarily unavailable"), 2u);
}

TEST_F(ReadBatch, ABatchThreadThatCannotStartTellsTheChatAndNotTheBrain) {
    auto fake = fake_set("kilnor", {read_verb("kilnor.repo")});
    world.handles.plugins = fake.set;
    world.handles.spawn = [](std::string, std::function<void()>) -> base::Result<void> {
        return base::fail("Resource temporarily unavailable");
    };
    start_plugin_batch(world.handles, {read_call("kilnor.repo"), ToolCall{Now{}}}, TurnOrigin{});
    const auto all = world.lines();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].body, "✗ ⌁ kilnor.repo {} — couldn't start a thread for it: Resource temporarily unavailable");
    // The failure ends as a chat line: no result event is queued, so no further turn would be fed
    // from it.
    EXPECT_FALSE(world.handles.events->try_recv());
    EXPECT_EQ(fake.fake->calls(), 0u);
    // Only calls that are no plug-in calls: nothing shows and nothing starts.
    start_plugin_batch(world.handles, {ToolCall{Now{}}}, TurnOrigin{});
    // The spawner still fails here, so even an attempt to start would have added a second line.
    EXPECT_EQ(world.lines().size(), 1u);
}

} // namespace
} // namespace tallowin::daemon
