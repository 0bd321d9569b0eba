/*
 * Drives the session calls of a run (open, prompt, step, release) against a scripted engine and
 * checks three things: the refusal text, the counters in the run's state, and what the engine was
 * really asked. InferRun wires one run to its engine, clock, meter and trace; a test can then swap
 * the script mid-run with set() to make the next call fail, hang or recover. Token minutes follow
 * the fake clock, while deadlines follow the real steady clock, so a test that lets one pass
 * really waits.
 */
#include "zemlar-workload/infer/session.hpp"

#include "scripted_engine.hpp"

#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/log_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedEngine;
using Asked = ScriptedEngine::Asked;

// The minute window's clock, moved by the test.
struct InferTestClock final : ClockSource {
    MonotonicInstant now{std::chrono::hours(1000)};
    MonotonicInstant monotonic() const override { return now; }
    SystemInstant system() const override { return SystemInstant{}; }
};

// A run with a model behind a scripted engine: a machine's state, or a job's.
struct InferRun {
    std::shared_ptr<ScriptedEngine> engine;
    std::shared_ptr<InferTestClock> clock = std::make_shared<InferTestClock>();
    std::shared_ptr<HostRecord> meter = std::make_shared<HostRecord>();
    std::shared_ptr<TraceBuffer> trace = std::make_shared<TraceBuffer>();
    RunHost run;

    // Thirty seconds of real time keep the deadline out of tests that are not about it. With
    // machine false the run spends one total budget instead of a minute window.
    explicit InferRun(ScriptedEngine::Script script = {}, bool machine = true,
                      MonotonicInstant deadline = std::chrono::steady_clock::now() + 30s)
        : engine(std::make_shared<ScriptedEngine>(std::move(script))) {
        EngineConfig config{.engine = engine, .clock = clock, .token_budget = {}};
        run.infer = machine ? infer::machine_state(std::move(config), deadline)
                            : infer::job_state(std::move(config), deadline);
        run.trace = trace;
    }
    InferState& state() { return *run.infer; }
    // A signed grant whose `infer` rung has `budget`.
    void grant(Budget budget) {
        Grant g{.label = "m", .is_signed = true};
        g.rungs.push_back({.name = "infer", .budget = budget});
        run.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = meter};
    }
    RungUse use() const {
        for (auto& u : Grant::usage_record(*meter, Grant::open()))
            if (u.name == "infer") return u;
        return {};
    }
    uint32_t opened(GenParams params = {}) {
        // The trace tests rely on this digest: an event carries its first 12 characters,
        // sha256:01234.
        auto id = infer::open(run, "sha256:0123456789abcdef", params);
        EXPECT_TRUE(id) << id.error();
        // A refusal fails the test here yet returns 0, so the caller runs on with a handle that
        // names no session.
        return id.value_or(0);
    }
    uint32_t prompted(GenParams params = {}) {
        const uint32_t id = opened(params);
        auto fed = infer::prompt(run, id, "hello");
        EXPECT_TRUE(fed) << fed.error();
        return id;
    }
    // Draining removes the events, so a second call shows just what was written since the first.
    std::vector<TraceEvent> turns() { return trace->drain(100); }
};

TEST(InferFeed, AnEngineWithoutImageInputRefusesMediaAndStillTakesTheText) {
    InferRun r;
    const uint32_t id = r.opened();
    EXPECT_EQ(infer::prompt_media(r.run, id, "look", {{1, 2, 3}}).error(),
              "infer_no_vision: this node's inference backend serves text only");
    // The refusal must not use up the session's one feed, or the text prompt below would be
    // refused too.
    EXPECT_FALSE(r.state().sessions.at(id).prompted);
    EXPECT_TRUE(infer::prompt(r.run, id, "look"));
    EXPECT_EQ(r.state().tokens_in, 7u);

    // An engine that takes images is handed them as they came.
    InferRun vision({.vision = true});
    const uint32_t v = vision.opened();
    EXPECT_TRUE(infer::prompt_media(vision.run, v, "look", {{1}, {2, 3}}));
    EXPECT_EQ(vision.engine->asked().back(), (Asked{"prompt_media", 1, 2}));
}

TEST(InferFeed, ASessionTakesOneFeedAndAnEmptyImageListIsAPlainPrompt) {
    InferRun r;
    const uint32_t id = r.prompted();
    const std::string once = "infer_prompt_once: this session has already been prompted; open another";
    EXPECT_EQ(infer::prompt(r.run, id, "again").error(), once);
    EXPECT_EQ(infer::prompt_media(r.run, id, "again", {{1}}).error(), once);

    InferRun media;
    const uint32_t m = media.opened();
    EXPECT_TRUE(infer::prompt_media(media.run, m, "hello", {}));
    // No images means the engine hears a plain prompt, so even this engine without vision takes
    // it.
    EXPECT_EQ(media.engine->asked().back(), (Asked{"prompt", 1, 0}));
    EXPECT_EQ(media.state().tokens_in, 7u);
}

// The text and byte caps are tried at the limit and one past it. Nine images of 2,000,000 bytes
// break both image caps (18,000,000 bytes is over 10,485,760), and the refusal names the count, so
// the count is tested before the bytes. For the bytes, 10,485,759 + 1 just fits and 10,485,760 + 1
// does not.
TEST(InferFeed, TheFeedsCapsAreTestedInOrder) {
    struct Case {
        const char* name;
        size_t text;
        Images images;
        std::string refusal; // empty: fed
    } cases[] = {
        {"the longest text", 131'072, {}, ""},
        {"a byte more", 131'073, {}, "infer_input_too_large: 131073 bytes, at most 131072 per prompt"},
        {"nine images", 1, Images(9, std::vector<uint8_t>(2'000'000)), "infer_input_too_large: 9 images, at most 8 per prompt"},
        {"all the image bytes", 1, {std::vector<uint8_t>(10'485'759), {1}}, ""},
        {"a byte more of image", 1, {std::vector<uint8_t>(10'485'760), {1}},
         "infer_input_too_large: 10485761 image bytes, at most 10485760 per prompt"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        InferRun r({.vision = true});
        const uint32_t id = r.opened();
        auto fed = infer::prompt_media(r.run, id, std::string(c.text, 'x'), std::move(c.images));
        EXPECT_EQ(fed ? std::string() : fed.error(), c.refusal);
        // Both names are summed because the cases without images reach the engine as a plain
        // prompt. A refused feed must not reach it at all.
        EXPECT_EQ(r.engine->count("prompt") + r.engine->count("prompt_media"), c.refusal.empty() ? 1u : 0u);
    }
}

TEST(InferFeed, AConstructedSessionOpensOnItsFirstFeedAndRefusedHandlesReportTheLastRefusal) {
    InferRun r;
    const uint32_t first = infer::session_new(r.run, "bad digest");
    const uint32_t second = infer::session_new(r.run, "");
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    // Both refused constructions gave 0, so this handle can't tell them apart and reports the
    // later refusal. Handle 9 was never given out and gets a different error.
    EXPECT_EQ(infer::prompt(r.run, first, "hi").error(), "infer_unknown_model: a model digest is required");
    EXPECT_EQ(infer::next_tokens(r.run, first, 4).error(), "infer_unknown_model: a model digest is required");
    EXPECT_EQ(infer::prompt(r.run, 9, "hi").error(), "infer_unknown_session: 9 is not a session of this run");

    // The engine first hears of a constructed session when it is fed; an open it refuses leaves it unfed.
    const uint32_t id = infer::session_new(r.run, "m1");
    EXPECT_EQ(r.engine->count("open"), 0u);
    r.engine->set({.fails = InferError::unknown_model("")});
    // The feed performs the open, so it carries the open's error. The session stays unfed and the
    // next feed opens again, hence two opens below.
    EXPECT_EQ(infer::prompt(r.run, id, "hi").error(), "infer_unknown_model: m1 is not cached on this node");
    r.engine->set({});
    EXPECT_TRUE(infer::prompt(r.run, id, "hi"));
    EXPECT_EQ(r.engine->count("open"), 2u);
    EXPECT_EQ(r.state().usage.models(), std::vector<std::string>{"m1"});
}

TEST(InferOpen, OpensAtOnceAndCountsItsOutcome) {
    InferRun r({.fails = InferError::unknown_model("")});
    EXPECT_EQ(infer::open(r.run, "m1", {}).error(), "infer_unknown_model: m1 is not cached on this node");
    EXPECT_EQ(r.state().sessions_opened, 0u);
    EXPECT_EQ(r.state().usage.models(), std::vector<std::string>{"m1"}); // noted before the engine was asked
    EXPECT_EQ(infer::open(r.run, "not a digest", {}).error(),
              "infer_unknown_model: a model digest is a content address, not free text");
    // A malformed digest is refused before the engine is asked, so just the first open reached it.
    EXPECT_EQ(r.engine->count("open"), 1u);
    r.engine->set({});
    const GenParams params{.max_tokens = 9, .temperature = 0.5F, .seed = 4};
    const uint32_t id = r.opened(params);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(r.state().sessions.at(id).params, params);
    // The run numbers its own sessions: its first is 1, though the engine had used up its number 1
    // on the refused open.
    EXPECT_EQ(r.state().sessions.at(id).engine_session, 2u); // the engine's second open
    EXPECT_EQ(r.run.stats.reported.cell(CallFamily::InferOpen, CallOutcome::Ok).count, 1u);
    EXPECT_EQ(r.run.stats.reported.cell(CallFamily::InferOpen, CallOutcome::Refused).count, 2u);

    // A machine holds two at once.
    EXPECT_TRUE(infer::open(r.run, "m1", {}));
    EXPECT_EQ(infer::open(r.run, "m1", {}).error(),
              "infer_session_limit: at most 2 sessions at once; finish or close one first");
}

TEST(InferStep, AStepIsAskedForOneTo256TokensAfterAFeed) {
    InferRun r;
    const uint32_t fresh = r.opened();
    EXPECT_EQ(infer::next_tokens(r.run, fresh, 4).error(), "infer_no_prompt: call prompt(...) before next-tokens(...)");
    EXPECT_TRUE(infer::prompt(r.run, fresh, "hi"));
    // Zero is raised to 1 and 1000 is cut to 256, which makes the 257 tokens counted below.
    EXPECT_EQ(infer::next_tokens(r.run, fresh, 0)->size(), 1u);
    EXPECT_EQ(infer::next_tokens(r.run, fresh, 1000)->size(), 256u);
    EXPECT_EQ(r.engine->asked().back(), (Asked{"next_tokens", 1, 256}));
    EXPECT_EQ(r.state().tokens_out, 257u);
    EXPECT_EQ(r.state().sessions.at(fresh).tokens_out, 257u);
    EXPECT_EQ(r.run.stats.reported.cell(CallFamily::InferNext, CallOutcome::Ok).count, 2u);
    EXPECT_EQ(r.run.stats.reported.cell(CallFamily::InferNext, CallOutcome::Refused).count, 1u);
}

TEST(InferStep, ASessionEndsAtItsTokenCeilingOrWhenTheEngineHasNoMore) {
    InferRun r;
    const uint32_t capped = r.prompted({.max_tokens = 5});
    EXPECT_EQ(infer::next_tokens(r.run, capped, 3)->size(), 3u);
    // Two of the five are left after the first step, so 100 is cut to 2 before the engine is
    // asked.
    EXPECT_EQ(infer::next_tokens(r.run, capped, 100)->size(), 2u);
    EXPECT_EQ(r.engine->asked().back(), (Asked{"next_tokens", 1, 2}));
    // Reaching the ceiling does not end the turn by itself; the next step finds nothing left,
    // gives an empty list and writes the event without asking the engine.
    EXPECT_TRUE(r.turns().empty());
    EXPECT_TRUE(infer::next_tokens(r.run, capped, 100)->empty());
    EXPECT_EQ(r.engine->count("next_tokens"), 2u);
    auto turns = r.turns();
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].kind, "infer.turn");
    EXPECT_EQ(turns[0].fields, (TraceFields{{"model", "sha256:01234"}, {"finish", "length"}, {"tokens_out", "5"}}));

    InferRun dry({.tokens_in_all = 0});
    const uint32_t id = dry.prompted();
    // An empty answer from the engine is its way to say it is done, so the finish is stop, not
    // length. Later steps give an empty list with no question and no second event.
    EXPECT_TRUE(infer::next_tokens(dry.run, id, 8)->empty());
    EXPECT_TRUE(dry.state().sessions.at(id).finished);
    turns = dry.turns();
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].fields, (TraceFields{{"model", "sha256:01234"}, {"finish", "stop"}, {"tokens_out", "0"}}));
    EXPECT_TRUE(infer::next_tokens(dry.run, id, 8)->empty());
    EXPECT_TRUE(dry.turns().empty());
    EXPECT_EQ(dry.engine->count("next_tokens"), 1u);
    EXPECT_EQ(dry.state().infer_calls, 4u); // open, prompt and two steps: a finished session still counts
}

TEST(InferBudget, AMachineHasTwoThousandTokensAMinuteUnlessItsGrantMetersThem) {
    InferRun r({.prompt_tokens = 1'990});
    const uint32_t id = r.prompted();
    // The feed took 1,990 of the 2,000, so a step for 256 is cut to 10.
    EXPECT_EQ(infer::next_tokens(r.run, id, 256)->size(), 10u); // no more than the minute has left
    const std::string minute = "infer_token_budget: this machine may ask for 2000 tokens a minute and has spent "
                               "them; try again in a minute";
    EXPECT_EQ(infer::next_tokens(r.run, id, 1).error(), minute);
    // An open still passes with the minute spent; a feed does not.
    const uint32_t other = r.opened();
    EXPECT_EQ(infer::prompt(r.run, other, "hi").error(), minute);
    r.clock->now += 59s;
    // At 59 seconds the spending still counts; at 60 it has left the window. The refused feeds did
    // not use up the session, so the same handle works.
    EXPECT_EQ(infer::prompt(r.run, other, "hi").error(), minute);
    r.clock->now += 1s;
    EXPECT_TRUE(infer::prompt(r.run, other, "hi"));

    // A grant that holds the rung to a minute figure stands in for the window.
    InferRun granted({.prompt_tokens = 5'000});
    granted.grant({.units_per_minute = 100'000});
    const uint32_t g = granted.prompted();
    EXPECT_EQ(infer::next_tokens(granted.run, g, 256)->size(), 256u);
    EXPECT_TRUE(granted.state().metered);
    EXPECT_EQ(granted.use().units_this_minute, 5'256u);
}

TEST(InferBudget, AJobSpendsItsTokenBudgetAndAStepIsSettledToWhatItGot) {
    InferRun job({.prompt_tokens = 65'530}, false);
    EXPECT_FALSE(job.state().per_minute_tokens);
    const uint32_t id = job.prompted();
    // The budget covers feeds and steps together: 65,536 - 65,530 leaves 6.
    EXPECT_EQ(infer::next_tokens(job.run, id, 256)->size(), 6u);
    EXPECT_EQ(infer::next_tokens(job.run, id, 256).error(), "infer_token_budget: this run's 65536 token budget is spent");
    EXPECT_EQ(infer::prompt(job.run, job.opened(), "hi").error(),
              "infer_token_budget: this run's 65536 token budget is spent");

    InferRun r({.tokens_in_all = 3});
    // A grant with a default budget still records use on the meter: 7 tokens for the feed, then 3
    // for the step, 10 in all.
    r.grant({});
    const uint32_t s = r.prompted();
    EXPECT_EQ(r.use().units_this_minute, 7u);
    EXPECT_EQ(infer::next_tokens(r.run, s, 256)->size(), 3u);
    EXPECT_EQ(r.engine->asked().back(), (Asked{"next_tokens", 1, 256}));
    EXPECT_EQ(r.use().units_this_minute, 10u); // 256 charged, settled to 3
    EXPECT_EQ(r.use().calls_this_minute, 1u);   // the open; feeds and steps count no call on the rung
}

TEST(InferBudget, TheTenThousandFirstCallIsRefusedWhateverItIs) {
    InferRun r;
    const uint32_t id = r.prompted();
    r.state().infer_calls = InferState::kCallCap;
    const std::string cap = "infer_call_cap: at most 10000 inference calls per run";
    EXPECT_EQ(infer::next_tokens(r.run, id, 1).error(), cap);
    // Added straight to the state, as an open would itself be refused at the cap.
    EXPECT_EQ(infer::prompt(r.run, r.state().add_session({.digest = "m1"}), "hi").error(), cap);
    EXPECT_EQ(infer::open(r.run, "m1", {}).error(), cap);
    // Refused calls leave the counter where it was.
    EXPECT_EQ(r.state().infer_calls, InferState::kCallCap);
}

TEST(InferDeadline, AnEngineThatNeverAnswersIsLeftAtTheDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    InferRun r({}, true, deadline);
    const uint32_t id = r.prompted();
    r.engine->set({.silent = true});
    EXPECT_EQ(infer::next_tokens(r.run, id, 4).error(),
              "infer_deadline: the engine did not answer within the run's time budget");
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    const size_t asked = r.engine->asked().size();
    // Once the deadline has passed a call is refused up front, with a different text, and the
    // engine hears nothing; the count taken above proves it.
    EXPECT_EQ(infer::next_tokens(r.run, id, 4).error(), "infer_deadline: the run's time budget is spent");
    EXPECT_EQ(infer::open(r.run, "m1", {}).error(), "infer_deadline: the run's time budget is spent");
    EXPECT_EQ(r.engine->asked().size(), asked);
    EXPECT_EQ(r.state().tokens_out, 0u);

    // A new deadline keeps what the run has.
    r.engine->set({});
    r.state().renew_deadline(std::chrono::steady_clock::now() + 30s);
    // The session is still open and fed, so it steps on with no new prompt.
    EXPECT_EQ(infer::next_tokens(r.run, id, 4)->size(), 4u);
}

TEST(InferDeadline, AnAnswerLateButWithinTheDeadlineIsTaken) {
    InferRun r({.delay = 50ms});
    const uint32_t id = r.prompted();
    EXPECT_EQ(infer::next_tokens(r.run, id, 2)->size(), 2u);
}

TEST(InferRelease, ADropClosesTheEngineSessionAndALateOneHandsTheCloseToTheRuntime) {
    InferRun r;
    const uint32_t id = r.prompted();
    const uint32_t unfed = infer::session_new(r.run, "m1");
    infer::release(r.run, unfed);
    infer::release(r.run, 0);
    infer::release(r.run, 77);
    // The unfed session was never opened in the engine, and 0 and 77 name no session, so none of
    // the three has anything to close.
    EXPECT_EQ(r.engine->count("close"), 0u);
    infer::release(r.run, id);
    EXPECT_EQ(r.engine->asked().back(), (Asked{"close", 1}));
    EXPECT_EQ(r.state().sessions_open, 0u);
    EXPECT_TRUE(r.state().sessions.empty());

    testing::LogRecords log("obrixnet::infer");
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    InferRun late({}, true, deadline);
    const uint32_t s = late.prompted();
    // With the deadline past, release() can't wait for the engine; it logs the line and leaves the
    // close to the runtime.
    std::this_thread::sleep_until(deadline);
    infer::release(late.run, s);
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, base::log::Level::Debug);
    EXPECT_EQ(lines[0].second, "releasing an inference session did not complete in the run's budget; handing it to "
                               "the runtime; session=1 detail=infer_deadline: the run's time budget is spent");
    // The close arrives in its own time, so the test polls for it; the 30 seconds keep a lost
    // close from hanging the test.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (late.engine->count("close") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(late.engine->asked().back(), (Asked{"close", 1}));
}

TEST(InferNoModel, WithoutAModelEverySessionCallIsUnavailable) {
    // The infer member is left unset, which is how a run without a model looks.
    RunHost run;
    const std::string none = "infer_unavailable: this device holds no model";
    EXPECT_EQ(infer::open(run, "m1", {}).error(), none);
    EXPECT_EQ(infer::prompt(run, 0, "hi").error(), none);
    EXPECT_EQ(infer::prompt_media(run, 0, "hi", {{1}}).error(), none);
    EXPECT_EQ(infer::next_tokens(run, 0, 1).error(), none);
    infer::release(run, 1);
}

} // namespace
} // namespace zemlar_workload
