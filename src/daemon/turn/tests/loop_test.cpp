/*
 * Runs the turn loop on its own thread against scripted models and real files, and checks the chat
 * lines, the log, the budget and the prompts that were sent. A test queues replies on `gate_model`
 * and `brain`, starts the loop, sends messages into the turn channel and polls with `eventually`,
 * since the loop answers in its own time. Chat state sits in the view under its mutex. Other tests
 * call compaction, the terminal effect worker and the small text helpers directly, with no loop
 * running.
 */
#include "daemon/turn/loop.hpp"

#include "daemon/memory/tests/fake_service.hpp"

#include "base/files.hpp"
#include "daemon/tests/support.hpp"
#include "daemon/turn/tests/scripted_client.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tallowin::daemon {
namespace {

using testing::ScriptedClient;

using test_support::eventually;

// The turn loop's handles over real files in a temporary folder, with
// scripted brain and gate models.
struct TurnLoop : ::testing::Test {
    // First member, so destroyed last: the folder is still there when the handles on its files are
    // closed.
    testing_support::TempDir dir{"turn-loop"};
    std::shared_ptr<ScriptedClient> brain = std::make_shared<ScriptedClient>("m");
    std::shared_ptr<ScriptedClient> gate_model = std::make_shared<ScriptedClient>("g");
    TurnLoopInputs in;
    std::jthread thread;
    test_support::LogCapture log;

    TurnLoop() {
        in.events = std::make_shared<ObserverChannel>(kChannelCapacity);
        in.turns = std::make_shared<TurnChannel>(kChannelCapacity);
        // With 0 no scheduled reflection runs, so the brain's scripted replies go to the turns
        // alone. The reflection tests set 60 before they start the loop.
        in.config.reflect_cadence_min = 0;
        in.brain = brain;
        in.gate = std::make_shared<Gate>();
        in.gate->model = "g";
        in.gate->client = gate_model;
        in.view = std::make_shared<SharedView>();
        in.persona = std::make_shared<PersonaState>();
        in.persona->persona_json = dir.path() / "persona.json";
        in.knowledge = std::make_shared<KnowledgeView>();
        in.knowledge->recent = [](std::size_t) { return std::vector<RecentMemory>{}; };
        in.knowledge->rapport = [](const UserModel&, const PersonalityVector&) { return std::string{}; };
        in.terminal_context = std::make_shared<Guarded<std::string>>();
        in.stop = std::make_shared<std::atomic<bool>>(false);
        in.last_turn = std::make_shared<LastTurn>();
        in.last_reflection = std::make_shared<Guarded<std::optional<Instant>>>();
        in.chat_log = *ChatLog::open(dir.path());
        in.tab_requests = std::make_shared<Guarded<std::vector<DaemonRequest>>>();
        in.working_folder = std::make_shared<Guarded<std::optional<std::string>>>();
        in.loaded_files = std::make_shared<LoadedFiles>();
        in.plugins = std::make_shared<const plugins::PluginSet>(std::vector<std::unique_ptr<plugins::Plugin>>{});
        // A short wait makes the loop look at its stop flag and its quiet-time work often, which
        // keeps the tests quick. The test of due tool entries raises it to 30 seconds on purpose.
        in.wait = std::chrono::milliseconds(10);
        // The id is made from the body, so the memory `three` comes back as `id-three` and can be
        // found in the reflection's record.
        in.save_memory = [this](const WireMemory& m, float) {
            saved.push_back(m.body);
            return base::Result<std::string>{"id-" + m.body};
        };
    }
    // The loop's copy of the inputs reaches back into this fixture through `save_memory`, so the
    // thread has to be joined before the members go.
    ~TurnLoop() override { stop(); }

    // The thread works on a copy of `in`. Changes behind its shared pointers still reach the loop,
    // but plain fields such as `config`, `wait` and `held_file` are fixed at the copy, so set them
    // first. The budget is replaced here too: a test that needs its own must start the thread by
    // hand.
    void start(std::uint32_t hourly = 20, double daily = 5.0) {
        in.budget = Budget::open(dir.path(), hourly, daily);
        thread = std::jthread([inputs = in] { turn_loop(inputs); });
    }
    // May be called twice, since a joined thread is no longer joinable. The flag stays set, so a
    // test that wants a second run must clear it before starting another thread.
    void stop() {
        in.stop->store(true);
        if (thread.joinable()) thread.join();
    }
    // Does not block: a full channel is a test failure. The assertion returns from this helper
    // only, so the test itself goes on.
    void send(TurnMsg message) { ASSERT_EQ(in.turns->try_send(std::move(message)), base::SendResult::Sent); }

    // A copy taken under the view's lock, so a test can walk it while the loop adds lines. Do not
    // call it with that mutex already held.
    std::vector<ChatMessage> lines() const {
        std::lock_guard lock(in.view->mutex);
        return {in.view->data.transcript.lines.begin(), in.view->data.transcript.lines.end()};
    }
    // Polls, because a log line may come later than the chat line a test has just waited for.
    bool logged(std::string_view line) const {
        return eventually([&] { return log.has(line); });
    }

    // Filled by `save_memory` without a lock, so read it only once something that follows the save
    // has been seen.
    std::vector<std::string> saved;
};

TEST_F(TurnLoop, OperatorTurnIsAnsweredWithAUsageLine) {
    gate_model->say(R"({"force": true, "reason": "a question"})");
    brain->say(R"({"speak": true, "body": "hello"})", ai::LlmUsage{10, 2, 0, 0}, "m");
    start();
    send({TurnMsg::OperatorLine{"are you there?"}});
    // The reply comes first and the usage line second. Waiting for both means that the call is
    // already booked when the tally is read below.
    ASSERT_TRUE(eventually([&] { return lines().size() == 2; }));
    const auto all = lines();
    EXPECT_EQ(all[0].speaker, Speaker::Daemon);
    EXPECT_EQ(all[0].body, "hello");
    EXPECT_EQ(all[0].trigger, "user");
    // A model without a price card is booked at the dearest prices, and the line says what was booked.
    const double booked = in.budget->tally().spent_usd;
    EXPECT_GT(booked, 0);
    EXPECT_EQ(all[1].body, usage_line("m", ai::LlmUsage{10, 2, 0, 0}, booked));
    EXPECT_TRUE(gate_model->requests().at(0).messages.at(1).text.ends_with(
        "Reply with strict JSON: {\"force\": <true|false>, \"reason\": \"<one short clause>\"}"));
    EXPECT_TRUE(log.has("daemon gate (user-force) :: force=true :: a question"));
    std::lock_guard lock(in.view->mutex);
    EXPECT_EQ(in.view->data.status, 3);
    EXPECT_TRUE(in.view->data.unread);
    EXPECT_EQ(in.view->data.tokens_in, 10u);
    EXPECT_EQ(in.view->data.usage_turns, 1u);
}

TEST_F(TurnLoop, BudgetRefusals) {
    in.budget = nullptr;
    start(1);
    // The loop shares this budget, so one call recorded here uses up the hour's allowance of 1
    // before any message is sent: hence the `1/1` in the text.
    in.budget->record_call();
    // Operator: the gate is asked (unscripted, it fails open), then the holding-off line and no brain call.
    send({TurnMsg::OperatorLine{"hi"}});
    ASSERT_TRUE(eventually([&] { return lines().size() == 1; }));
    EXPECT_EQ(lines()[0].body, "⏸ holding off — direct budget: 1/1 brain calls in the last hour. Raise `[daemon] "
                               "hourly_call_budget` / `daily_cost_budget_usd` in settings, or reset the tally there.");
    // Ambient: the gate first, then only the info line.
    gate_model->say(R"({"speak": true, "reason": "x"})");
    send({Trigger{TriggerKind::ErrorBurst, "errors", std::chrono::steady_clock::now(), 80}});
    EXPECT_TRUE(eventually([&] {
        return !log.starting_with("daemon budget :: refused ambient turn — ").empty();
    }));
    // One question per message: the gate is asked before the budget, so a turn that is then
    // refused has still cost a gate call.
    EXPECT_EQ(gate_model->requests().size(), 2u);
    EXPECT_TRUE(brain->requests().empty());
    // Still the operator's line alone: a refused ambient turn leaves its trace in the log and adds
    // nothing to the chat.
    EXPECT_EQ(lines().size(), 1u);
}

// What the Daemon will not do is said in the chat; the hour counts only the
// calls a model answered, and a call that reached none says what to set up.
TEST_F(TurnLoop, WhatWasNotDoneIsSaidAndOnlyAnsweredCallsCount) {
    // Looks the budget up at each use, since `start` puts it in place only after this line.
    const auto calls = [&] { return in.budget->tally().calls_last_hour; };
    gate_model->say(R"({"force": true})");
    // The NaN does not make the reply unreadable: the body is spoken, and only the effect that
    // carries the bad number is refused.
    brain->say(R"({"speak": true, "body": "scheduled", "effects": [{"kind": "schedule_every", "mode": "reminder",)"
               R"( "body": "x", "interval_secs": NaN}]})");
    start();
    send({TurnMsg::OperatorLine{"remind me"}});
    ASSERT_TRUE(eventually([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines()[0].body, "scheduled");
    EXPECT_EQ(lines()[1].body, "✗ I did not do `schedule_every` from my reply: `interval_secs` is `NaN`, which "
                               "does not read as a number, but it takes a whole number of 0 or more.");
    // The model did answer, so the call counts although its one effect was not done.
    EXPECT_EQ(calls(), 1u);

    gate_model->say(R"({"force": true})");
    // The bare key makes the whole reply unreadable. The reader stops at column 2, right after the
    // brace, which is the position the log line below names.
    brain->say("{speak: true}");
    send({TurnMsg::OperatorLine{"again"}});
    ASSERT_TRUE(eventually([&] { return lines().size() == 3; }));
    // The reader's words and the reply itself go to the log; the user reads a sentence.
    EXPECT_EQ(lines()[2].body, "✗ The model answered, but its reply could not be read, so nothing in it was done.");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(in.view->mutex);
        return in.view->data.brain_error == "The model's reply could not be read, so nothing in it was done: its "
                                            "words and what it asked for are lost.";
    }));
    EXPECT_EQ(log.starting_with("daemon brain :: brain parse: key must be a string at line 1 column 2; head: "
                                "{speak: true}")
                  .size(),
              1u);
    // An answer that cannot be read is still an answered call, so the count goes from 1 to 2.
    EXPECT_EQ(calls(), 2u);

    // Nothing scripted: the call reaches no model.
    gate_model->say(R"({"force": true})");
    send({TurnMsg::OperatorLine{"hello?"}});
    ASSERT_TRUE(eventually([&] { return lines().size() == 4; }));
    EXPECT_EQ(lines()[3].body, "✗ I could not reach my model (no scripted answer), so I can't answer or "
                               "watch the terminal until it answers again. Check it in Settings → daemon, under "
                               "“where it thinks”.");
    // Unchanged, because the third call found no answer at all.
    EXPECT_EQ(calls(), 2u);
}

TEST_F(TurnLoop, WithNoModelTheDaemonSaysWhatToSetUp) {
    brain->set_kind(ai::ProviderKind::Nexary);
    start();
    // The Daemon's own turns are told once, not at each heartbeat; the user each time.
    gate_model->say(R"({"speak": true, "reason": "x"})");
    gate_model->say(R"({"speak": true, "reason": "x"})");
    gate_model->say(R"({"force": true})");
    send({Trigger{TriggerKind::ErrorBurst, "errors", std::chrono::steady_clock::now(), 80}});
    send({Trigger{TriggerKind::ErrorBurst, "errors", std::chrono::steady_clock::now(), 80}});
    send({TurnMsg::OperatorLine{"hi"}});
    // No gate reply is scripted for this message: the three above belong to the two triggers and
    // the operator's line.
    send({ToolResultMsg{"terminal: make", "make: *** [all] Error 2", false, TurnOrigin{"hi", 0, false, false}, true}});
    // Four messages make four brain calls but only three chat lines, since the two triggers share
    // the first one.
    ASSERT_TRUE(eventually([&] { return brain->requests().size() == 4; }));
    // Joined before the lines are read, so a fourth line that came late would still be counted.
    stop();
    const auto all = lines();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& line : all) {
        EXPECT_EQ(line.body, "✗ " + std::string(kNoModelText));
        // The advice is meant for the user and must not carry the provider's name.
        EXPECT_EQ(line.body.find("nexary"), std::string::npos);
    }
    EXPECT_EQ(all[1].trigger, "user");
    EXPECT_EQ(all[2].trigger, "tool:terminal: make");
    EXPECT_EQ(in.budget->tally().calls_last_hour, 0u);
    std::lock_guard lock(in.view->mutex);
    EXPECT_EQ(in.view->data.brain_error, std::string(kNoModelText));
}

TEST_F(TurnLoop, BlankAnswerToTheOperatorIsSilence) {
    gate_model->say(R"({"force": true})");
    // Nothing but white space counts as a choice to stay silent, not as a reply that could not be
    // read, so no line with a ✗ appears.
    brain->say(" \n ");
    start();
    send({TurnMsg::OperatorLine{"hm"}});
    EXPECT_TRUE(logged("daemon brain :: stayed silent (user)"));
    EXPECT_TRUE(lines().empty());
}

TEST_F(TurnLoop, FullTranscriptKeepsTheTwoNewLinesLast) {
    // Fills the transcript to its cap of 200 before the loop runs, which is why no lock is taken.
    // The reply and the usage line then push out `0` and `1`: `2` is in front, the reply at index
    // 198 and the usage line at 199.
    for (int i = 0; i < 200; ++i) in.view->data.transcript.push(new_line(Speaker::User, std::to_string(i)));
    gate_model->say(R"({"force": true})");
    brain->say(R"({"speak": true, "body": "reply"})", ai::LlmUsage{10, 2, 0, 0}, "m");
    start();
    send({TurnMsg::OperatorLine{"go"}});
    ASSERT_TRUE(eventually([&] { return lines().back().body.starts_with("📊"); }));
    const auto all = lines();
    EXPECT_EQ(all.size(), 200u);
    EXPECT_EQ(all[198].body, "reply");
    EXPECT_EQ(all.front().body, "2");
}

TEST_F(TurnLoop, ReflectionReportsMemoriesAndTraits) {
    in.config.reflect_cadence_min = 60;
    // Measured against the three gate answers below: `one` is dropped because the gate says no in
    // spite of its 0.9, `two` because 0.34 lies under 0.35, and `three` is saved at 0.8. That
    // gives `saved 1 memory` and `skipped 2 of 3`.
    in.config.memory_salience_floor = 0.35f;
    brain->say(R"({"daemon_md_line": " a good day ",
                   "memories": [{"memory_kind": "note", "body": "one"}, {"memory_kind": "note", "body": "two"},
                                {"memory_kind": "note", "body": "three"}],
                   "delta": {"curious": 0.05, "urgency": -0.2, "focus": 0.004, "reason": "x"},
                   "effects": [{"kind": "shell", "command": "ls"}, {"kind": "read_file", "path": "a"},
                               {"kind": "delete_file", "path": "b"}, {"kind": "now"}]})");
    gate_model->say(R"({"keep": false, "salience": 0.9, "reason": "no"})");
    gate_model->say(R"({"keep": true, "salience": 0.34, "reason": "low"})");
    gate_model->say(R"({"keep": true, "salience": 0.8, "reason": "yes"})");
    in.persona->daemon_md = dir.path() / "daemon.md";
    auto store = std::make_shared<test_support::FakeKnowledgeService>();
    store->stores = {{"s-1", "s", std::nullopt}};
    in.memory = std::make_shared<Knowledge>(dir.path(), "s", store);
    // Done before the loop starts, so that the first reflection already has a store for its
    // record.
    in.memory->resolve_store();
    start();
    ASSERT_TRUE(eventually([&] { return !lines().empty(); })) << "the first quiet wait reflects";
    const auto line = lines().front();
    EXPECT_EQ(line.trigger, "reflect");
    // Read without further waiting: the stored record, the line in `daemon.md` and the saved
    // memory must be in place by the time the chat line shows.
    ASSERT_EQ(store->ingested.size(), 1u);
    EXPECT_TRUE(store->ingested[0].name->starts_with("reflection-"));
    EXPECT_TRUE(store->ingested[0].text.ends_with("\ndelta_reason: x\nmemories: id-three\n---\na good day"))
        << store->ingested[0].text;
    EXPECT_TRUE(dir.read("daemon.md").ends_with("] a good day\n"));
    EXPECT_TRUE(line.body.starts_with("a good day\n· saved 1 memory · gate skipped 2 of 3 drafts · traits: "))
        << line.body;
    EXPECT_NE(line.body.find("curious↑0.05"), std::string::npos) << line.body;
    EXPECT_NE(line.body.find("(x)"), std::string::npos) << line.body;
    EXPECT_EQ(saved, std::vector<std::string>{"three"});
    EXPECT_TRUE(logged("daemon reflect :: dropped memory (kept-but-low/0.34<0.35) :: low"));
    // Said once the reflection's line is shown, while its effects are sorted.
    EXPECT_TRUE(eventually(
        [&] { return !log.starting_with("daemon reflect :: dropped 2 disallowed self-effect(s): ").empty(); }));
    EXPECT_EQ(log.starting_with("daemon reflect :: dropped 2 disallowed self-effect(s): ").size(), 1u);
    // Joined first, so that the number of brain calls can no longer grow while it is compared.
    stop();
    EXPECT_EQ(brain->requests().size(), 1u) << "one reflection per cadence";
}

TEST_F(TurnLoop, ReflectionRefusedByTheBudgetWaitsACadence) {
    in.config.reflect_cadence_min = 60;
    in.budget = nullptr;
    start(1);
    in.budget->record_call();
    ASSERT_TRUE(eventually(
        [&] { return !log.starting_with("daemon budget :: skipping scheduled reflection — ").empty(); }));
    // Five times the loop's wait of 10 ms. A refusal that was repeated at each look would show up
    // in that time as a second log line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(log.starting_with("daemon budget :: skipping scheduled reflection — ").size(), 1u);
}

TEST_F(TurnLoop, StopEndsTheLoopAfterOneWait) {
    start();
    in.stop->store(true);
    // The comma expression joins and then yields true, so the predicate itself waits for the loop
    // to return. After it the thread is not joinable, and the fixture's own `stop` has nothing
    // left to join.
    EXPECT_TRUE(eventually([&] { return !thread.joinable() || (thread.join(), true); }));
}

// The cost shown is what the budget booked, a model without a price card
// included (it is booked at the dearest prices).
TEST(UsageLine, ShowsTheBookedCost) {
    struct Case {
        std::optional<std::string> model;
        std::optional<ai::LlmUsage> usage;
        double booked;
        std::optional<std::string> line;
    };
    // The decimals follow the size of the cost: four for 0.015, five for 0.0003, six for
    // 0.00000125, which prints as 0.000001, and two for zero. A missing model shows as `?`. Usage
    // that is absent or all zero gives no line, even with 0.5 booked.
    const Case cases[] = {
        {"m", ai::LlmUsage{10, 2, 0, 0}, 0.0003, "📊 m · in:10 out:2 cache_r:0 cache_w:0 ≈$0.00030"},
        {std::nullopt, ai::LlmUsage{1, 0, 0, 0}, 0, "📊 ? · in:1 out:0 cache_r:0 cache_w:0 ≈$0.00"},
        {"claude-opus-4", ai::LlmUsage{1000, 0, 0, 0}, 0.015,
         "📊 claude-opus-4 · in:1000 out:0 cache_r:0 cache_w:0 ≈$0.0150"},
        {"m", ai::LlmUsage{1, 1, 0, 0}, 0.00000125, "📊 m · in:1 out:1 cache_r:0 cache_w:0 ≈$0.000001"},
        {"m", ai::LlmUsage{}, 0.5, std::nullopt},
        {"m", std::nullopt, 0.5, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(usage_line(c.model, c.usage, c.booked), c.line) << c.booked;
}

TEST(Compaction, Range) {
    struct Case {
        std::size_t lines, summarized;
        std::optional<CompactionRange> want;
    };
    // The range runs from the mark to the line count less the 12 kept: 17 lines give 0..5, and 40
    // with 20 done give 20..28. Sixteen lines would leave only four to fold, so nothing is done. A
    // mark beyond the end, 50 of 10, also gives nothing instead of wrapping below zero.
    for (const Case& c : {Case{16, 0, std::nullopt}, Case{17, 0, CompactionRange{0, 5}},
                          Case{40, 20, CompactionRange{20, 28}}, Case{10, 50, std::nullopt}})
        EXPECT_EQ(compaction_range(c.lines, c.summarized, 12), c.want) << c.lines << "/" << c.summarized;
}

// Calls `compact` on the test's own thread, so results can be read as soon as it returns. The job
// matches the 17-line case above: range 0..5 with a tail of 12.
struct Compact : TurnLoop {
    CompactionJob job() {
        CompactionJob j;
        j.chat = "User: hi\n\nDaemon: hello";
        j.gate = in.gate;
        j.chat_log = in.chat_log;
        j.view = in.view;
        j.start = 0;
        j.end = 5;
        j.keep_tail = 12;
        return j;
    }
};

TEST_F(Compact, SummaryIsAppendedAndTheMarkMoves) {
    for (int i = 0; i < 17; ++i) in.view->data.transcript.push(new_line(Speaker::User, "x"));
    gate_model->say(R"({"summary": "They said hello."})");
    auto j = job();
    j.outside_text = true;
    // Shorter than a summary is given: the request goes out with 15 seconds. The 20 seconds set in
    // `NoSummaryChangesNothing` are kept, so 15 is a lower bound and not a fixed value.
    in.gate->timeout = std::chrono::seconds(5);
    compact(j);
    EXPECT_EQ(gate_model->requests().at(0).timeout, std::chrono::seconds(15));
    std::lock_guard lock(in.view->mutex);
    const auto& v = in.view->data;
    EXPECT_EQ(v.summary, "They said hello.");
    EXPECT_EQ(v.transcript.lines.back().body, "📦 compacted 5 chat message(s) into a 16-char summary");
    EXPECT_EQ(v.transcript.summarized, 5u) << "the five lines the summary was made of";
    // The job's `outside_text` passes to the summary, so words from outside stay marked after the
    // lines that held them are folded away.
    EXPECT_TRUE(v.summary_untrusted);
    EXPECT_EQ(v.compactions, 1u);
}

TEST_F(Compact, TheMarkCountsOnlyTheLinesTheSummaryWasGiven) {
    struct Case {
        std::string_view what;
        std::size_t lines_before, arriving, start, end, want;
    };
    // At the cap of 200 the line that announces the compaction drops one more: four arrivals and
    // that line make five, so 188 becomes 183. With 20 arrivals, 21 lines fall off, more than the
    // ten summarized, and the mark stops at 0.
    const Case cases[] = {
        {"nothing arrives meanwhile", 17, 0, 0, 5, 5},
        {"three lines arrive during the call", 17, 3, 0, 5, 5},
        {"a second compaction", 40, 0, 20, 28, 28},
        // The transcript is full: each new line drops the oldest.
        {"lines arriving in a full transcript move the mark down", 200, 4, 0, 188, 188 - 5},
        {"the summarized lines all dropped meanwhile", 200, 20, 0, 10, 0},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(in.view->mutex);
            // A new transcript for each row, so that neither the mark nor the count of dropped
            // lines carries over from the row before.
            in.view->data.transcript = {};
            for (std::size_t i = 0; i < c.lines_before; ++i) in.view->data.transcript.push(new_line(Speaker::User, "x"));
        }
        auto j = job();
        j.start = c.start;
        j.end = c.end;
        // Noted before the late lines come in. What has been dropped since then is how far the
        // mark must move down.
        j.dropped = in.view->data.transcript.dropped;
        for (std::size_t i = 0; i < c.arriving; ++i) in.view->data.transcript.push(new_line(Speaker::User, "late"));
        gate_model->say(R"({"summary": "s"})");
        compact(j);
        std::lock_guard lock(in.view->mutex);
        EXPECT_EQ(in.view->data.transcript.summarized, c.want) << c.what;
    }
}

TEST_F(Compact, NoSummaryChangesNothing) {
    // Prose without an object holds no summary to parse, so the earlier one stays and no line
    // announces a compaction.
    gate_model->say("I'd rather not.");
    in.gate->timeout = std::chrono::seconds(20);
    compact(job());
    EXPECT_EQ(gate_model->requests().at(0).timeout, std::chrono::seconds(20));
    EXPECT_TRUE(log.has("daemon compact :: gate returned no summary, leaving prior in place"));
    std::lock_guard lock(in.view->mutex);
    EXPECT_TRUE(in.view->data.transcript.lines.empty());
    EXPECT_EQ(in.view->data.summary, "");
}

TEST_F(TurnLoop, FailingOrRefusedTerminalEffectsAreReportedAndHandedBack) {
    struct Case {
        const char* name;
        const char* command;
        bool judged; // a destructive gate without a model stands in the way
        const char* head;
        const char* holds;
        bool ok = false;
    };
    // Each job has a limit of one second, which is what stops `sleep 20`. In the fourth row the
    // shell kills itself, and the line must name the signal instead of an exit code. The output
    // printed before a failure has to be in the line as well.
    for (const Case c : {Case{"ran and failed", "echo oops; exit 3", false, "✗ check — failed (exit 3)\n\n", "oops"},
                         Case{"at its limit", "echo slow; sleep 20", false, "✗ check — stopped after its limit\n\n",
                              "killed · timed out after 1s"},
                         Case{"ran well", "echo fine", false, "✦ check — done\n\n", "fine", true},
                         Case{"killed", "echo bye; kill -9 $$", false, "✗ check — killed by SIGKILL\n\n", "bye"},
                         Case{"refused unasked", "make", true, "✗ check — refused\n\n", "terminal: refused — "}}) {
        // Emptied for each row, so that exactly one line is expected from each run.
        in.view->data.transcript = {};
        TerminalEffectJob job;
        job.request.command = c.command;
        job.request.timeout_secs = 1;
        job.label = "check";
        job.origin = TurnOrigin{"why", 2, false, false};
        job.handles = WorkerHandles{in.events, in.view, in.chat_log, [] {}};
        // The other rows leave the gate null, and their commands run without being judged.
        if (c.judged) {
            job.gate = std::make_shared<Gate>();
            job.gate->destructive = std::make_unique<DestructiveGate>(DestructiveGate::Settings{});
        }
        // Called directly, so the chat line and the event are both there on return and need no
        // polling.
        run_effect_terminal(job);
        const auto all = lines();
        ASSERT_EQ(all.size(), 1u) << c.name;
        EXPECT_EQ(all[0].speaker, Speaker::Tool) << c.name;
        EXPECT_TRUE(all[0].body.starts_with(c.head)) << c.name << ": " << all[0].body;
        EXPECT_NE(all[0].body.find(c.holds), std::string::npos) << c.name << ": " << all[0].body;
        EXPECT_EQ(all[0].body.find("approval"), std::string::npos) << c.name << ": no button waits for it";
        auto sent = in.events->try_recv();
        ASSERT_TRUE(sent) << c.name;
        const auto& result = std::get<ToolResultMsg>(sent->msg);
        EXPECT_EQ(result.ok, c.ok) << c.name;
        // The origin comes back as it went in. Its depth of 2 lets a follow-up turn know how far
        // it is from the first one.
        EXPECT_EQ(result.origin.depth, 2u) << c.name;
    }
}

TEST_F(TurnLoop, CompactionStartsAtTheTokenBudget) {
    for (int i = 0; i < 20; ++i) in.view->data.transcript.push(new_line(Speaker::User, "x"));
    gate_model->say(R"({"force": true})");
    // One token short: 15,999 does not reach the 16,000 that starts a compaction. The second turn
    // does, as its 15,000 and the 1,000 in the third field are added together.
    brain->say(R"({"speak": false})", ai::LlmUsage{15'999, 1, 0, 0}, "m");
    gate_model->say(R"({"force": true})");
    brain->say(R"({"speak": false})", ai::LlmUsage{15'000, 1, 1'000, 0}, "m");
    start();
    send({TurnMsg::OperatorLine{"one"}});
    send({TurnMsg::OperatorLine{"two"}});
    EXPECT_TRUE(eventually([&] { return log.starting_with("daemon compact :: triggered").size() == 1; }));
    // The end of 8 is the 20 lines less the 12 kept, so the two silent turns had added no line to
    // the transcript by then.
    EXPECT_EQ(log.starting_with("daemon compact :: triggered"),
              std::vector<std::string>{"daemon compact :: triggered (input=16000, range 0..8)"});
}

TEST_F(TurnLoop, DuePromptsTakeTheirOwnRoad) {
    in.schedule = *Schedule::open(dir.path());
    // Five seconds ago, so both entries are due the first time the loop looks at the schedule.
    const auto past = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                      std::chrono::seconds(5);
    ASSERT_TRUE(in.schedule->add(past, std::nullopt, ScheduleKind{ScheduleKind::Prompt{"ask me"}}, std::nullopt, true));
    ASSERT_TRUE(
        in.schedule->add(past, std::nullopt, ScheduleKind{ScheduleKind::Prompt{"note to self"}}, std::nullopt, false));
    brain->say(R"({"speak": true, "body": "you asked"})");
    // Scripted so that a gate call would find an answer. It must stay unused, which the count of 0
    // requests below proves.
    gate_model->say(R"({"speak": true, "reason": "due"})");
    brain->say(R"({"speak": true, "body": "noted"})");
    start();
    ASSERT_TRUE(eventually([&] {
        const auto all = lines();
        return std::ranges::count(all, Speaker::Daemon, &ChatMessage::speaker) == 2;
    }));
    std::vector<std::optional<std::string>> triggers;
    for (const auto& m : lines())
        if (m.speaker == Speaker::Daemon) triggers.push_back(m.trigger);
    EXPECT_EQ(triggers, (std::vector<std::optional<std::string>>{"scheduled", "scheduled"}));
    EXPECT_EQ(gate_model->requests().size(), 0u) << "a due prompt is forced: no gate may drop the Daemon's own note";
}

// A due tool entry the Daemon set up alone runs only what an unasked reply
// could; the rest waits for a click. One the user set up runs. Both fire soon
// after their time, long before the loop's 30-second wait ends.
TEST_F(TurnLoop, DueToolEntriesTheDaemonSetUpAloneAreHeldForAClick) {
    in.wait = std::chrono::seconds(30);
    in.schedule = *Schedule::open(dir.path());
    // The commands append their own word to this one file, so its content tells which of them ran.
    const auto marker = dir.path() / "ran";
    struct Case {
        const char* name;
        ToolCall call;
        bool by_operator;
        bool held;
    };
    const std::vector<Case> cases{
        {"the Daemon's own command", ToolCall{Terminal{"echo own >> " + marker.string()}}, false, true},
        {"the Daemon's own shell call", ToolCall{Shell{"echo shell >> " + marker.string(), std::nullopt}}, false, true},
        {"a command the user set up", ToolCall{Terminal{"echo user >> " + marker.string()}}, true, false},
        {"the Daemon's own activity word", ToolCall{SetActivity{"tidying", std::nullopt}}, false, false},
    };
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the loop is in its wait
    // A little ahead, so the entries fall due while the loop is already waiting. Entries that were
    // due from the start would not show that the wait is cut short.
    const auto due = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                     std::chrono::milliseconds(200);
    for (const auto& c : cases)
        ASSERT_TRUE(in.schedule->add(due, std::nullopt, ScheduleKind{ScheduleKind::Tool{NestedToolCall(c.call), c.name}},
                                     std::nullopt, c.by_operator));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] {
        // An entry announces itself with such a line whether it runs or is held, so four lines
        // mean that all of them have fired.
        return std::ranges::count_if(lines(), [](const ChatMessage& m) { return m.body.starts_with("⏰ scheduled @"); }) ==
               static_cast<long>(cases.size());
    }));
    // Half of the loop's 30 seconds, so passing means that the due time ended the wait and not its
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "fired at once, not after the wait";
    ASSERT_TRUE(eventually([&] { return base::read_file(marker).value_or("") == "user\n"; }));
    const auto all = lines();
    for (const auto& c : cases) {
        // A held entry leaves a card whose first button carries the very same call, which is how
        // the card is matched to its row.
        const auto card = std::ranges::find_if(all, [&](const ChatMessage& m) {
            return !m.actions.empty() && m.actions[0].tool == c.call;
        });
        EXPECT_EQ(card != all.end(), c.held) << c.name;
    }
    EXPECT_EQ(base::read_file(marker).value_or(""), "user\n") << "nothing held ran";
}

TEST_F(TurnLoop, ARepliesButtonsAndEffectsAreWiredThrough) {
    const auto folder = dir.path() / "work";
    std::filesystem::create_directories(folder);
    {
        std::lock_guard lock(in.working_folder->mutex);
        // The effect's target lies inside this folder, and the write is done without a click.
        in.working_folder->value = folder.string();
    }
    const std::string target = (folder / "note.txt").string();
    gate_model->say(R"({"force": true})");
    brain->say(R"({"speak": true, "body": "done", "actions": [)"
               R"({"label": "please", "kind": "affirm", "tool": {"kind": "write_file", "path": "/w/x", "contents": "y"}},)"
               R"({"label": "no", "kind": "dismiss"}],)"
               R"("effects": [{"kind": "write_file", "path": ")" + target + R"(", "contents": "hi"}]})");
    start();
    send({TurnMsg::OperatorLine{"write it"}});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(target); }));
    const auto all = lines();
    const auto spoken = std::ranges::find(all, Speaker::Daemon, &ChatMessage::speaker);
    ASSERT_NE(spoken, all.end());
    ASSERT_EQ(spoken->actions.size(), 2u);
    // The model's own label `no` is replaced with a fixed text. The affirming button may be
    // renamed too, so the consent text is compared with the label that is shown, not with
    // `please`.
    EXPECT_EQ(spoken->actions[1].label, "Don't run");
    EXPECT_TRUE(spoken->consent.starts_with("▸ " + spoken->actions[0].label + "\n")) << spoken->consent;
}

// What the trigger scanner does for results: from the event channel to the turn loop.
std::jthread pump_results(const TurnLoopInputs& in) {
    // Takes copies of the two channel pointers, so the thread does not need `in` itself. The short
    // receive lets it notice a stop request; the returned jthread makes that request and joins
    // when it goes out of scope.
    return std::jthread([events = in.events, turns = in.turns](std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto message = events->recv_for(std::chrono::milliseconds(10));
            if (!message) continue;
            if (auto* result = std::get_if<ToolResultMsg>(&message->msg)) (void)turns->try_send(TurnMsg{*result});
        }
    });
}

// Eight commands in one turn, the last one `last`: the text of the model's
// second call once it came, within `patience`.
std::string eight_commands_second_call(TurnLoop& t, const std::string& last, std::chrono::seconds patience) {
    std::string effects;
    // Doubled braces are how fmt writes a single one. Each piece ends in a comma, so `last` must
    // be one whole JSON object to close the list properly.
    for (int i = 0; i < 7; ++i)
        effects += fmt::format(R"({{"kind": "terminal", "command": "echo out-{}"}},)", i);
    t.gate_model->say(R"({"force": true})");
    t.brain->say(R"({"speak": true, "body": "running", "effects": [)" + effects + last + "]}");
    // Silent on purpose: a reply with effects would bring new results and further calls.
    t.brain->say(R"({"speak": false})");
    t.start();
    auto pump = pump_results(t.in);
    t.send({TurnMsg::OperatorLine{"run them"}});
    // An EXPECT does not leave the function, so the check after it guards the index. The caller
    // then gets an empty text, in which its own searches fail.
    EXPECT_TRUE(eventually([&] { return t.brain->requests().size() == 2; }, patience));
    if (t.brain->requests().size() < 2) return {};
    const std::string folded = t.brain->requests()[1].messages.back().text;
    for (int i = 0; i < 7; ++i)
        EXPECT_NE(folded.find(fmt::format("### ⌬ echo out-{} (ok)\n", i)), std::string::npos) << folded;
    // The operator's turn and one follow-up. A call for each result would have made nine.
    EXPECT_EQ(t.in.budget->tally().calls_last_hour, 2u);
    return folded;
}

TEST_F(TurnLoop, ATurnsCommandResultsReachTheModelInOneCall) {
    const std::string folded =
        eight_commands_second_call(*this, R"({"kind": "terminal", "command": "echo out-7"})", std::chrono::seconds(30));
    EXPECT_NE(folded.find("### ⌬ echo out-7 (ok)\n"), std::string::npos) << folded;
    EXPECT_NE(folded.find("(each result under its own heading, with ok/failed)"), std::string::npos);
}

// A command still running when the others are done is waited for up to its
// own limit: one slow command costs no call of its own.
TEST_F(TurnLoop, ASlowCommandJoinsTheTurnsOtherResults) {
    // Outlasts the 30 seconds waited when there is no command to go by, yet stays inside its own
    // limit of 90. By the rule tested in `ResultsWait` the loop waits up to 95 seconds for it,
    // which the 120 seconds of patience cover.
    const std::string folded = eight_commands_second_call(
        *this, R"({"kind": "terminal", "command": "sleep 45; echo slow", "timeout_secs": 90})", std::chrono::seconds(120));
    EXPECT_NE(folded.find("### ⌬ sleep 45; echo slow (ok)\n"), std::string::npos) << folded;
}

// The HTTP library's words for a model that is not there, as a person says them.
TEST(BrainUnreached, TheReasonIsSaidInWords) {
    const ScriptedClient model("m");
    // The first three lose their prefix and become plain words that keep the address or the name
    // where there is one. An error of another kind passes through as it is, only without its full
    // stop, because the reason is set inside brackets in the middle of a sentence.
    const std::pair<std::string, std::string> cases[] = {
        {"network: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         "nothing answered at 127.0.0.1 port 9"},
        {"network: Could not resolve host: models.invalid", "the name models.invalid does not lead to any computer"},
        {"network: Timeout was reached", "it did not answer in time"},
        {"auth failed (401): bad key.", "auth failed (401): bad key"},
    };
    for (const auto& [error, reason] : cases)
        EXPECT_EQ(brain_unreached_text(model, error),
                  "I could not reach my model (" + reason + "), so I can't answer or watch the terminal until it "
                  "answers again. Check it in Settings → daemon, under “where it thinks”.");
}

TEST(ResultsWait, IsTheLongestCommandsOwnLimit) {
    const auto terminal = [](std::optional<std::uint64_t> limit) {
        Terminal t;
        t.command = "true";
        t.timeout_secs = limit;
        return ToolCall{t};
    };
    // The wait is the longest limit plus 5 seconds: 10 and 120 give 125. A command without a limit
    // counts as 60, so 65, and 100,000 is cut to 600, so 605. Only an empty list gives the flat
    // 30.
    EXPECT_EQ(results_wait({}), std::chrono::seconds(30));
    EXPECT_EQ(results_wait({terminal(std::nullopt)}), std::chrono::seconds(65));
    EXPECT_EQ(results_wait({terminal(10), terminal(120)}), std::chrono::seconds(125));
    EXPECT_EQ(results_wait({terminal(100'000)}), std::chrono::seconds(605));
}

// A button no plug-in offers is answered at once as one of the turn's
// results: it joins the commands' outputs in the one call, not in one of its own.
TEST_F(TurnLoop, AnUnknownButtonsRefusalJoinsTheTurnsResults) {
    gate_model->say(R"({"force": true})");
    // The fixture's plug-in set is empty, so `nope.look` cannot be found. Its refusal is there
    // without a click and is folded in as a failed result.
    brain->say(R"({"speak": true, "body": "running", "actions": [)"
               R"({"label": "look", "kind": "affirm", "tool": {"kind": "plugin", "tool": "nope.look"}}],)"
               R"("effects": [{"kind": "terminal", "command": "echo out-0"},)"
               R"({"kind": "terminal", "command": "echo out-1"}]})");
    brain->say(R"({"speak": false})");
    start();
    auto pump = pump_results(in);
    send({TurnMsg::OperatorLine{"run them"}});
    ASSERT_TRUE(eventually([&] { return brain->requests().size() >= 2; }));
    const std::string folded = brain->requests()[1].messages.back().text;
    // Each under its heading: the chat's tail names every command too.
    for (const std::string_view heading :
         {"### ⌬ echo out-0 (ok)\n", "### ⌬ echo out-1 (ok)\n", "### ⌁ nope.look {} (failed)\n"})
        EXPECT_NE(folded.find(heading), std::string::npos) << heading << " in " << folded;
}

// A result the user clicked for is kept while the budget is spent and given
// to the first call the next hour allows; the chat says when, then that it went.
TEST_F(TurnLoop, AClickedResultWaitsForTheBudgetAndIsNeverLost) {
    // Seconds added to both clocks. Atomic, because the test moves it while the loop's thread
    // reads it; shared, because the clocks hold on to it.
    auto later = std::make_shared<std::atomic<std::int64_t>>(0);
    BudgetClocks clocks;
    clocks.monotonic = [later] { return std::chrono::steady_clock::now() + std::chrono::seconds(later->load()); };
    clocks.utc = [later] { return std::chrono::system_clock::now() + std::chrono::seconds(later->load()); };
    // Opened here and the thread started by hand, since `start` would put a budget on the real
    // clocks in its place.
    in.budget = Budget::open(dir.path(), 1, 5.0, clocks);
    in.budget->record_call();
    thread = std::jthread([inputs = in] { turn_loop(inputs); });
    send({ToolResultMsg{"Write notes.md", "wrote 12 bytes", true, TurnOrigin{}, false}});
    ASSERT_TRUE(eventually([&] {
        return std::ranges::any_of(lines(), [](const ChatMessage& m) { return m.body.starts_with("⏸ `Write"); });
    }));
    const auto all = lines();
    const auto held = std::ranges::find_if(all, [](const ChatMessage& m) { return m.body.starts_with("⏸ `Write"); });
    EXPECT_TRUE(held->body.starts_with("⏸ `Write notes.md` came back, but the budget holds my calls: its result "
                                       "reaches me in my next call, after "))
        << held->body;
    EXPECT_TRUE(brain->requests().empty());
    brain->say(R"({"speak": true, "body": "noted"})");
    // An hour and a minute: the recorded call is now older than the last hour, so the allowance of
    // 1 is free again.
    later->store(3'660);
    ASSERT_TRUE(eventually([&] { return brain->requests().size() == 1; }));
    EXPECT_NE(brain->requests()[0].messages.back().text.find("wrote 12 bytes"), std::string::npos);
    EXPECT_TRUE(eventually([&] {
        return std::ranges::any_of(lines(), [](const ChatMessage& m) {
            return m.body == "↻ the budget allows a call again: `Write notes.md` reaches me now.";
        });
    }));
}

// A clicked result the budget holds is kept in held.json beside the chat, so
// a run that ends before the budget allows a call hands it to the next run's
// first call; a file that cannot be read is set aside and loses nothing else.
TEST_F(TurnLoop, AHeldResultOutlivesTheRunItWasClickedIn) {
    namespace fs = std::filesystem;
    const fs::path file = dir.path() / "held.json";
    // Has to be set before `start`, which copies the path into the loop's inputs.
    in.held_file = file;
    start(1);
    in.budget->record_call();
    send({ToolResultMsg{"Browse example.com", "page text", true, TurnOrigin{}, false, true, true}});
    ASSERT_TRUE(eventually([&] { return base::read_file(file).value_or("").find("page text") != std::string::npos; }));
    stop();
    // Only the owner may read or write it, since the file holds the text of what the user opened.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(brain->requests().empty());

    // The next run, an hour on: a new budget with room, a new loop.
    brain->say(R"({"speak": true, "body": "read it"})");
    // The flag is shared with the run just ended. Left set, it would end the new loop as well.
    in.stop->store(false);
    // Another folder, so that the first run's tally, already at 1 of 1, is not read back. This
    // stands for the hour that has passed.
    in.budget = Budget::open(dir.path() / "later", 1, 5.0);
    thread = std::jthread([inputs = in] { turn_loop(inputs); });
    ASSERT_TRUE(eventually([&] { return brain->requests().size() == 1; }));
    const std::string asked = brain->requests()[0].messages.back().text;
    EXPECT_NE(asked.find("page text"), std::string::npos) << asked;
    EXPECT_TRUE(eventually([&] {
        return std::ranges::any_of(lines(), [](const ChatMessage& m) {
            return m.body == "↻ the budget allows a call again: `Browse example.com` reaches me now.";
        });
    }));
    // Once handed over, the result must leave the file, or the next run would give it to the model
    // a second time.
    EXPECT_TRUE(eventually([&] { return base::read_file(file).value_or("").find("page text") == std::string::npos; }));
    // The page's words are still outside words after the restart.
    const auto all = lines();
    const auto reply = std::ranges::find(all, std::string("read it"), &ChatMessage::body);
    ASSERT_NE(reply, all.end());
    // Both marks were on the message before the restart, so they must have been stored in the file
    // along with the text.
    EXPECT_TRUE(reply->untrusted && reply->web_page);
    EXPECT_TRUE(log.has("daemon budget :: 1 clicked result(s) of an earlier run wait for a call"));
    stop();

    // A number where the title should be text makes the file unreadable. The temporary stream
    // closes at the end of this statement, so the content is on disk before the loop starts.
    std::ofstream(file) << "{\"results\": [{\"title\": 7}]}";
    in.stop->store(false);
    thread = std::jthread([inputs = in] { turn_loop(inputs); });
    EXPECT_TRUE(eventually([&] { return !log.starting_with("daemon budget :: the clicked results held in").empty(); }));
    stop();
    // Set aside means gone from this name, so that a later run does not trip over it again.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(brain->requests().size(), 1u);
}

// A day's cap the worst case of a call would pass holds the result as the
// hour's cap does: it is said once, not again at each look.
TEST_F(TurnLoop, AHeldClickIsAnnouncedOnce) {
    // The hour has room for 20 calls, so it is the day's cap of 0.0001 dollars that refuses: less
    // than one call could cost at worst.
    start(20, 0.0001);
    const auto announced = [&] {
        return std::ranges::count_if(lines(), [](const ChatMessage& m) { return m.body.starts_with("⏸ `Write"); });
    };
    send({ToolResultMsg{"Write notes.md", "wrote 12 bytes", true, TurnOrigin{}, false}});
    ASSERT_TRUE(eventually([&] { return announced() > 0; }));
    // The loop looks at what it holds before it takes each message, so a
    // trigger's gate is asked only after a repeat would have been said.
    for (std::size_t looks = 1; looks <= 3; ++looks) {
        // No gate answer is scripted, so these ambient triggers get no turn of their own. They
        // serve only to make the loop look again, and the request count shows that it did.
        send({Trigger{TriggerKind::ErrorBurst, "errors", std::chrono::steady_clock::now(), 80}});
        ASSERT_TRUE(eventually([&] { return gate_model->requests().size() == looks; }));
    }
    EXPECT_EQ(announced(), 1);
    EXPECT_EQ(log.starting_with("daemon budget :: refused direct turn").size(), 1u);
    EXPECT_TRUE(brain->requests().empty());
}

// Held results go in one call: past sixteen the next click is said not to
// reach the model, and those already held still do.
TEST_F(TurnLoop, HeldResultsStopAtSixteenAndTheNextIsSaidNotToReachTheModel) {
    start(1);
    in.budget->record_call();
    // Seventeen results, `n0` to `n16`: the first sixteen are held and `n16` is the one too many.
    // Messages are taken in order, so its line also means that the others have been dealt with.
    for (int i = 0; i < 17; ++i)
        send({ToolResultMsg{"Write n" + std::to_string(i), "wrote " + std::to_string(i), true, TurnOrigin{}, false}});
    ASSERT_TRUE(eventually([&] {
        return std::ranges::any_of(lines(), [](const ChatMessage& m) { return m.body.starts_with("⏸ `Write n16`"); });
    }));
    const auto all = lines();
    const auto refused = std::ranges::find_if(all, [](const ChatMessage& m) { return m.body.starts_with("⏸ `Write n16`"); });
    EXPECT_EQ(refused->body, "⏸ `Write n16` came back, but 16 results already wait for the budget to allow a call: "
                             "this one will not reach me.");
    // The refusal reads `came back, but 16 results`, so it does not match this phrase and the
    // count covers only the results that are held.
    EXPECT_EQ(std::ranges::count_if(all, [](const ChatMessage& m) { return m.body.find("came back, but the budget") != std::string::npos; }),
              16);
    EXPECT_TRUE(brain->requests().empty());
}

TEST_F(TurnLoop, AWebPageFollowUpHoldsWritesAndSaysWhy) {
    brain->say(R"({"speak": true, "body": "read it", "effects": [{"kind": "write_file", "path": "/tmp/x", "contents": "y"}]})");
    start();
    send({ToolResultMsg{"Browse example.com", "page text", true, TurnOrigin{}, false, true, true}});
    ASSERT_TRUE(eventually([&] { return lines().size() >= 2; }));
    const auto all = lines();
    EXPECT_TRUE(all[0].untrusted);
    EXPECT_TRUE(all[0].web_page);
    // The held write is found by its two buttons; the spoken reply has none.
    const auto held = std::ranges::find_if(all, [](const ChatMessage& m) { return m.actions.size() == 2; });
    ASSERT_NE(held, all.end());
    EXPECT_EQ(held->body, "I'd do this on my own, but words from outside this computer (a web page) are in view right "
                          "now — so it waits for your click.");
}

} // namespace
} // namespace tallowin::daemon
