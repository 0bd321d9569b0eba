// The pump between a model's answer and a chat's queue, and the opener that
// starts turns: driven with a scripted backend and streams, and a manual
// clock for the minute logs.
#include "zemlar-workload/model/chats.hpp"
#include "zemlar-workload/model/tests/scripted_backend.hpp"

#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zemlar_workload::model {
namespace {

using zemlar_workload::testing::done_event;
using zemlar_workload::testing::model_entry;
using zemlar_workload::testing::ScriptedBackend;
using zemlar_workload::testing::ScriptedStream;
using zemlar_workload::testing::StreamScript;
using zemlar_workload::testing::text_event;

// Time stands still until a test moves `at`, so a minute passes without sleeping.
class TurnManualClock final : public ClockSource {
  public:
    MonotonicInstant monotonic() const override { return at; }
    SystemInstant system() const override { return {}; }
    MonotonicInstant at = std::chrono::steady_clock::now();
};

// Everything the queue gets until its `done`, taken as a guest would.
std::vector<ChatEvent> pumped_until_done(ChatQueue& queue) {
    std::vector<ChatEvent> out;
    // An EXPECT, since an ASSERT cannot return from a function that gives a value. On a timeout
    // the test is marked failed and what came so far is returned.
    EXPECT_TRUE(testing_support::eventually([&] {
        for (auto& e : queue.take(256))
            out.push_back(std::move(e));
        return !out.empty() && out.back().kind == ChatEvent::Kind::Done;
    }));
    return out;
}

struct PumpRun {
    std::shared_ptr<ChatQueue> queue = std::make_shared<ChatQueue>();
    std::shared_ptr<ScriptedStream> stream;
    // Holds the pump's owning reference, so a PumpRun has to live until the events it is tested
    // for have arrived; letting it go ends the pump even without a call.
    std::function<void()> stop;
    PumpRun(StreamScript script, std::shared_ptr<DeviceTokenGuard> guard = nullptr,
            std::chrono::steady_clock::duration limit = kAnswerLimit)
        : stream(std::make_shared<ScriptedStream>(std::move(script))) {
        stop = ChatPump::start(
            {.stream = stream, .queue = queue, .model = "device/m", .guard = std::move(guard), .limit = limit});
    }
};

// Joins code and message so that one comparison checks both; a finish without an error gives an
// empty string.
std::string refusal_line(const ChatFinish& f) { return f.error ? f.error->code + ": " + f.error->message : ""; }

TEST(ModelPump, LongTextArrivesInPiecesThatSplitNoCharacter) {
    // 65,535 ASCII bytes then a two-byte character: the first cut moves back before it.
    std::string text = std::string(65'535, 'a') + "é" + std::string(150'000 - 65'537, 'b');
    // The empty text yields no piece and so no event, which leaves three pieces and the `done`,
    // four in all.
    PumpRun run({.events = {text_event(""), text_event(text), done_event("")}, .hangs = false, .endless_text = {}});
    auto got = pumped_until_done(*run.queue);
    ASSERT_EQ(got.size(), 4u);
    // Byte 65,536 is the second half of the "é", so the first piece stops at 65,535. The second
    // starts with the "é" and is full at 65,536, and the third has the remaining 18,929.
    EXPECT_EQ(got[0].text.size(), 65'535u);
    EXPECT_EQ(got[1].text.size(), 65'536u);
    EXPECT_EQ(got[2].text.size(), 150'000u - 65'535 - 65'536);
    EXPECT_EQ(got[0].text + got[1].text + got[2].text, text);
    // The scripted `done` has an empty reason, which comes out as "stop", and names no model, so
    // the id from the setup stands in.
    EXPECT_EQ(got[3].finish.reason, "stop");
    EXPECT_EQ(got[3].finish.model, "device/m");

    EXPECT_EQ(answer_pieces(std::string(150'000, 'x')).size(), 3u);
    // Plain ASCII needs no moving back: 150,000 less two full pieces of 65,536 is 18,928.
    EXPECT_EQ(answer_pieces(std::string(150'000, 'x'))[2].size(), 18'928u);
    EXPECT_TRUE(answer_pieces("").empty());
}

TEST(ModelPump, TheLastWordIsNormalised) {
    struct Case {
        ChatEvent done;
        std::string reason;
        std::string model;
        std::string refusal;
    };
    // Three endings: a model named by the backend is kept over the setup's; a refusal turns even a
    // "stop" into an "error"; an "error" that brings no refusal is given a general one.
    const std::vector<Case> cases = {
        {done_event("length", 1, 2, "other"), "length", "other", ""},
        {done_event("stop", 0, 0, "", obrixnet::Refusal::make("model_backend", "x")), "error", "device/m",
         "model_backend: x"},
        {done_event("error"), "error", "device/m", "model_backend: the model failed without saying why"},
    };
    for (const auto& c : cases) {
        PumpRun run({.events = {c.done}, .hangs = false, .endless_text = {}});
        auto got = pumped_until_done(*run.queue);
        // No text was scripted, so the `done` must be the single event.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].finish.reason, c.reason);
        EXPECT_EQ(got[0].finish.model, c.model);
        EXPECT_EQ(refusal_line(got[0].finish), c.refusal);
    }
}

TEST(ModelPump, AnAnswerThatBreaksOffEndsTheTurnWithAnError) {
    // Sized to sit exactly on the limit: 1 byte of id, 3 of name and 1,048,572 of arguments make
    // 1,048,576.
    ChatEvent call{.kind = ChatEvent::Kind::ToolCall,
                   .text = {},
                   .call = {.id = "c", .name = "get", .arguments = std::string(1'048'576 - 4, 'a')},
                   .finish = {}};
    // One byte more, for the smallest call that is refused.
    ChatEvent too_big = call;
    too_big.call.arguments.push_back('a');
    {
        PumpRun run({.events = {text_event("so far")}, .hangs = false, .endless_text = {}});
        auto got = pumped_until_done(*run.queue);
        // Text that came before the break is still delivered; the error follows it as the last
        // event.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].text, "so far");
        EXPECT_EQ(refusal_line(got[1].finish), "model_backend: the model's answer ended before it said it was done");
    }
    {
        PumpRun run({.events = {call, too_big}, .hangs = false, .endless_text = {}});
        auto got = pumped_until_done(*run.queue);
        // The call on the limit passes whole, and the next one becomes the error instead of an
        // event of its own.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].call, call.call);
        EXPECT_EQ(got[1].finish.reason, "error");
        EXPECT_EQ(refusal_line(got[1].finish),
                  "model_too_large: the model's call to get is 1048577 bytes; a call may be 1048576");
    }
    {
        // The stream never answers, so the `done` can come from nothing but the 50 ms deadline.
        PumpRun run({.events = {}, .hangs = true, .endless_text = {}}, nullptr, std::chrono::milliseconds(50));
        auto got = pumped_until_done(*run.queue);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(refusal_line(got[0].finish), "model_timeout: the model did not finish within 10 minutes");
    }
}

TEST(ModelPump, AGuestThatDoesNotPollHoldsTheModelBack) {
    // An answer without end: nothing but a full queue can hold the reading back, and nothing but
    // the one-second deadline ends the turn.
    PumpRun run({.events = {}, .hangs = false, .endless_text = std::string(100'000, 't')}, nullptr,
                std::chrono::seconds(1));
    // The queue fills to its room and the pump stops reading; the deadline's `done` still gets in.
    ASSERT_TRUE(testing_support::eventually([&] { return run.queue->ended(); }));
    // The `done` is let in without waiting for room, so the total may pass the limit by its small
    // size.
    EXPECT_LE(run.queue->bytes(), ChatQueue::kRoomBytes + 64);
    // The pump stops when a piece does not fit, and a piece has at most 65,536 bytes, so less than
    // that much room is left.
    EXPECT_GT(run.queue->bytes(), ChatQueue::kRoomBytes - 65'536);
    // Noted after the end, to compare once the queue has been emptied.
    const uint64_t asked = run.stream->asked;
    EXPECT_LE(asked, 12u);
    // Taking some lets it go on only until the `done`.
    auto got = pumped_until_done(*run.queue);
    EXPECT_EQ(refusal_line(got.back().finish), "model_timeout: the model did not finish within 10 minutes");
    // Taking events makes room, but the turn has ended and its stream is dropped, so the count of
    // reads must not move.
    EXPECT_EQ(run.stream->asked, asked);
}

TEST(ModelPump, ADeviceTurnBooksWhatItSpent) {
    TurnManualClock clock;
    // Points at the clock on the stack without owning it: the empty owner means nothing is
    // deleted. The clock has to outlive whatever reads through this pointer.
    auto shared_clock = std::shared_ptr<const ClockSource>(std::shared_ptr<void>(), &clock);
    auto log = std::make_shared<MinuteLog>();
    {
        PumpRun run(
            {.events = {text_event("abcdefgh"), done_event("stop", 120, 30)}, .hangs = false, .endless_text = {}},
            std::make_shared<DeviceTokenGuard>(log, RunClocks{shared_clock}, 5));
        (void)pumped_until_done(*run.queue);
    }
    // The model's own figures win over the estimate: 120 + 30 = 150. The guard books before the
    // queue gets its `done`, so the sum can be read without another wait.
    EXPECT_EQ(log->sum(clock.at), 150u);
    {
        PumpRun run({.events = {text_event("abcdefgh"), done_event("stop")}, .hangs = false, .endless_text = {}},
                    std::make_shared<DeviceTokenGuard>(log, RunClocks{shared_clock}, 5));
        (void)pumped_until_done(*run.queue);
    }
    // No tokens were reported, so the estimate is booked: 5 for the prompt and 8 / 4 = 2 for the
    // text.
    EXPECT_EQ(log->sum(clock.at), 150u + 5 + 2);
    {
        // Stopped mid-turn: the estimate so far.
        PumpRun run({.events = {text_event("abcdefghi")}, .hangs = true, .endless_text = {}},
                    std::make_shared<DeviceTokenGuard>(log, RunClocks{shared_clock}, 5));
        // Stopping earlier could book a smaller estimate, as output is counted when the queue
        // accepts it. `stop` takes the pump's lock, so it cannot slip between the accepting and
        // the counting.
        ASSERT_TRUE(testing_support::eventually([&] { return run.queue->bytes() == 9; }));
        run.stop();
    }
    // Nine bytes round up to 3 tokens, on top of the prompt's 5. `stop` books before it returns,
    // so no wait is needed.
    EXPECT_EQ(log->sum(clock.at), 157u + 5 + 3);
    clock.at += std::chrono::seconds(59);
    // At 59 seconds the three bookings, 150 + 7 + 8, all count; one second later they are exactly
    // a minute old and gone.
    EXPECT_EQ(log->sum(clock.at), 165u);
    clock.at += std::chrono::seconds(1);
    EXPECT_EQ(log->sum(clock.at), 0u);
}

// An opener on a scripted backend, and the table its chats join.
struct TurnBench {
    // Declared first so that it is destroyed last: the opener reads it through a pointer that does
    // not own it.
    TurnManualClock clock;
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    std::unique_ptr<BackendChats> opener;
    ModelChats chats;
    PendingChatTickets tickets;
    GrantContext grant;

    explicit TurnBench(uint64_t cap = 2'000) {
        // The `false` marks device/m as a model that takes no tools, which the refusal for tools
        // relies on; hub/h accepts them.
        backend->models = {model_entry("device/m", false), model_entry("hub/h")};
        backend->next_stream = {
            .events = {text_event("hello"), done_event("stop", 3, 4)}, .hangs = false, .endless_text = {}};
        opener = std::make_unique<BackendChats>(
            BackendChatsSetup{.backend = backend,
                              .device_token_cap = cap,
                              .has_backend = true,
                              .clock = {std::shared_ptr<const ClockSource>(std::shared_ptr<void>(), &clock)},
                              .device_log = nullptr,
                              .answer_limit = kAnswerLimit});
    }
    // Opens with one user message, on the bench's own tickets and grant and without a deadline. A
    // test may replace `grant` between calls.
    std::expected<uint32_t, obrixnet::Refusal> open(std::string model, std::vector<ChatToolSpec> tools = {},
                                                    std::string text = "hi") {
        return model::Chat::open(
            chats, *opener, std::move(model),
            {{.role = "user", .content = std::move(text), .tool_calls = {}, .tool_call_id = {}, .images = {}}},
            std::move(tools), {}, &tickets, grant);
    }
    // Puts the outcome in one string for comparing. An "open" leaves its chat in the table, where
    // it counts towards the limits that later calls meet.
    std::string verdict(std::string model, std::vector<ChatToolSpec> tools = {}) {
        auto r = open(std::move(model), std::move(tools));
        return r ? "open" : r.error().code + ": " + r.error().message;
    }
    std::vector<ChatEvent> until_done(uint32_t handle) {
        std::vector<ChatEvent> out;
        EXPECT_TRUE(testing_support::eventually([&] {
            for (auto& e : model::Chat::poll(&chats, &tickets, grant, handle, 256))
                out.push_back(std::move(e));
            return !out.empty() && out.back().kind == ChatEvent::Kind::Done;
        }));
        return out;
    }
};

TEST(ModelOpen, TheHostsOwnCapsAndTheModelListDecide) {
    TurnBench bench;
    EXPECT_EQ(bench.verdict("device/" + std::string(101, 'x')),
              "model_unknown: this machine has no model called device/" + std::string(93, 'x') + "…");
    EXPECT_EQ(bench.verdict("device/m", {{.name = "t", .description = {}, .parameters = {}}}),
              "model_invalid: device/m takes no tools; describe them in the conversation instead");
    auto tooled = bench.open("hub/h", {{.name = "t", .description = {}, .parameters = {}}});
    ASSERT_TRUE(tooled);
    EXPECT_EQ(bench.until_done(*tooled).front().text, "hello");
    // The two refusals before this never reached the backend, so one start is on record.
    EXPECT_EQ(bench.backend->starts, 1);
    const int lists = bench.backend->lists;

    // A cached model is started without listing again.
    bench.backend->next_stream = {.events = {}, .hangs = true, .endless_text = {}};
    // These two hang and so stay on the way. The hub/h chat is still held but has finished, so it
    // does not count with them, and the third device/m open is the one turned away.
    EXPECT_EQ(bench.verdict("device/m"), "open");
    EXPECT_EQ(bench.backend->lists, lists);
    EXPECT_EQ(bench.verdict("device/m"), "open");
    EXPECT_EQ(bench.verdict("device/m"),
              "model_busy: this machine already has 2 model answers on the way; wait for one to finish");
    // One start for hub/h and two for device/m; the busy refusal was given without asking the
    // backend.
    EXPECT_EQ(bench.backend->starts, 3);
    // A cancelled one no longer counts as on the way.
    bench.chats.cancel(2);
    EXPECT_EQ(bench.verdict("hub/h"), "open");
    // The cancelled chat has left its place among the running ones but not the table: the finished
    // one, the two for device/m and the new one make four.
    EXPECT_EQ(bench.chats.size(), 4u);
}

TEST(ModelOpen, TheModelListIsAskedForWithinTheCallsTime) {
    TurnBench bench;
    // A function and not a value, so that each call gets its own 40 ms from the moment it is made.
    const auto nearly_due = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(40); };
    EXPECT_TRUE(bench.opener->models(nearly_due()).empty()); // no time to ask, and nothing listed yet
    EXPECT_EQ(bench.backend->lists, 0);
    // Without a deadline there is time to ask, which fills the cached list used below.
    EXPECT_EQ(bench.opener->models(std::nullopt).size(), 2u);
    EXPECT_EQ(bench.backend->lists, 1);

    // The backend no longer offers device/m: the last list still answers, and the cache still starts it.
    bench.backend->models = {model_entry("hub/h")};
    EXPECT_EQ(bench.opener->models(nearly_due()).size(), 2u);
    EXPECT_EQ(bench.verdict("device/m"), "open");
    // Neither the short call nor the open listed again, so the count stays where the first full
    // listing left it.
    EXPECT_EQ(bench.backend->lists, 1);
}

TEST(ModelOpen, SixteenHeldChatsAndThirtyOpensAMinuteAreTheMost) {
    // A cap far above what these turns use, so that it cannot be what refuses them.
    TurnBench bench(1'000'000);
    std::vector<uint32_t> handles;
    // Each answer is read to its end before the next open, or the limit of two running answers
    // would be hit first. Finished chats keep their place until they are dropped.
    for (int i = 0; i < 16; ++i) {
        auto h = bench.open("hub/h");
        ASSERT_TRUE(h) << i;
        (void)bench.until_done(*h);
        handles.push_back(*h);
    }
    EXPECT_EQ(bench.verdict("hub/h"),
              "model_busy: this machine is holding 16 answers from a model already; let one go first");
    // Swapping 14 chats one for one brings the opens to 16 + 14 = 30 while 16 stay held. The
    // refused open above is not counted, or the last of these would fail.
    for (int i = 0; i < 14; ++i) {
        model::Chat::drop(&bench.chats, &bench.tickets, handles[size_t(i)], bench.grant);
        auto h = bench.open("hub/h");
        ASSERT_TRUE(h) << i;
        (void)bench.until_done(*h);
        handles[size_t(i)] = *h;
    }
    // Frees a place, so that the minute's budget and not the number of held chats gives the
    // refusal.
    model::Chat::drop(&bench.chats, &bench.tickets, handles[0], bench.grant);
    EXPECT_EQ(bench.verdict("hub/h"),
              "model_budget: this machine has asked a model 30 times in the last minute; try again in a minute");
    bench.clock.at += std::chrono::seconds(60);
    EXPECT_EQ(bench.verdict("hub/h"), "open");
}

TEST(ModelOpen, ADeviceModelStopsAtTheComputersTokenCap) {
    TurnBench bench(2'000);
    // 1,000 tokens in and 1,000 out add up to exactly the cap of 2,000.
    bench.backend->next_stream = {.events = {done_event("stop", 1'000, 1'000)}, .hangs = false, .endless_text = {}};
    auto h = bench.open("device/m");
    ASSERT_TRUE(h);
    (void)bench.until_done(*h);
    // Reaching the cap is enough to be refused; it need not be passed.
    EXPECT_EQ(bench.verdict("device/m"), "model_budget: this machine has used the 2000 tokens a minute this "
                                         "computer's model allows it; try again in a minute");
    // The cap covers device models alone, so a hub model still opens within the same minute.
    EXPECT_EQ(bench.verdict("hub/h"), "open");
    bench.clock.at += std::chrono::seconds(60);
    EXPECT_EQ(bench.verdict("device/m"), "open");
}

TEST(ModelOpen, TheBackendsRefusalOrSilenceIsTheAnswer) {
    TurnBench bench;
    bench.backend->refuses = obrixnet::Refusal::make("model_unavailable", "the hub is away");
    // The backend's code and message reach the guest unchanged.
    EXPECT_EQ(bench.verdict("hub/h"), "model_unavailable: the hub is away");
    bench.backend->refuses.reset();
    bench.backend->silent_start = true;
    // The backend never answers the start, so the open has to give up by itself at its 120 ms
    // deadline.
    auto late =
        model::Chat::open(bench.chats, *bench.opener, "hub/h",
                          {{.role = "user", .content = "hi", .tool_calls = {}, .tool_call_id = {}, .images = {}}}, {},
                          {}, nullptr, bench.grant, std::chrono::steady_clock::now() + std::chrono::milliseconds(120));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "the model could not be reached in time; try again");

    // A null backend is refused with a message of its own, even though `has_backend` is true.
    BackendChats none({.backend = nullptr,
                       .device_token_cap = 1,
                       .has_backend = true,
                       .clock = {},
                       .device_log = nullptr,
                       .answer_limit = kAnswerLimit});
    auto refused = model::Chat::open(
        bench.chats, none, "hub/h",
        {{.role = "user", .content = "hi", .tool_calls = {}, .tool_call_id = {}, .images = {}}}, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "this computer has no model for this machine");
}

TEST(ModelPoll, PollsTakeOneToTwoHundredFiftySixEvents) {
    TurnBench bench;
    // 300 texts and the `done` make 301 events, which the three polls below share as 1 + 256 + 44.
    std::vector<ChatEvent> many(300, text_event("x"));
    many.push_back(done_event("stop"));
    bench.backend->next_stream = {.events = many, .hangs = false, .endless_text = {}};
    auto h = bench.open("hub/h");
    ASSERT_TRUE(h);
    // Waits until the whole answer is queued; otherwise a poll could come up short just because
    // the pump was still working.
    ASSERT_TRUE(testing_support::eventually([&] { return !bench.chats.find(*h)->running(); }));
    // Asking for 0 is raised to 1, and asking for 1,000 is cut to 256.
    EXPECT_EQ(model::Chat::poll(&bench.chats, &bench.tickets, bench.grant, *h, 0).size(), 1u);
    EXPECT_EQ(model::Chat::poll(&bench.chats, &bench.tickets, bench.grant, *h, 1'000).size(), 256u);
    EXPECT_EQ(model::Chat::poll(&bench.chats, &bench.tickets, bench.grant, *h, 1'000).size(), 44u);
}

// A signed grant whose `infer` rung is `budget`, and the meter it spends into.
GrantContext infer_grant(bool with_infer) {
    auto g = std::make_shared<Grant>(
        Grant{.label = "box", .owner_id = "u", .owner = {.name = "a@m", .kind = "person"}, .is_signed = true});
    // Present in both variants, so a grant without `infer` is still one that holds a rung.
    g->rungs.push_back(Rung{.name = "mail", .budget = {}});
    if (with_infer) g->rungs.push_back(Rung{.name = "infer", .budget = {}});
    return {.grant = g, .meter = std::make_shared<HostRecord>(), .flags_taken_at = std::nullopt};
}

// Finds the units by rung name; a grant without an `infer` rung reads as 0.
uint64_t infer_units(const GrantContext& grant) {
    for (auto& u : Grant::usage_record(*grant.meter, *grant.grant))
        if (u.name == "infer") return u.units_this_minute;
    return 0;
}

TEST(ModelGrant, ADeviceTurnIsBookedAndSettledToWhatItSpent) {
    TurnBench bench;
    bench.grant = infer_grant(true);
    auto h = bench.open("device/m", {}, std::string(200, 'p')); // an estimate of 50
    ASSERT_TRUE(h);
    // The ticket is what remembers the booked estimate until the turn is settled.
    EXPECT_EQ(bench.tickets.entries.size(), 1u);
    auto got = bench.until_done(*h);
    EXPECT_EQ(got.back().finish.tokens_out, 4u);
    // The reported 3 + 4 tokens replace the estimate of 50. The chat has not been dropped yet:
    // polling its `done` was enough to settle it.
    EXPECT_EQ(infer_units(bench.grant), 7u);

    // Dropped mid-answer: 400 bytes of answer on an estimate of 50 settle to 150.
    bench.backend->next_stream = {.events = {text_event(std::string(400, 'a'))}, .hangs = true, .endless_text = {}};
    auto running = bench.open("device/m", {}, std::string(200, 'p'));
    ASSERT_TRUE(running);
    // The text must have reached the queue before the drop, since output that was not accepted is
    // not in the estimate. The answer then adds 400 / 4 = 100 to the prompt's 50.
    ASSERT_TRUE(testing_support::eventually(
        [&] { return !model::Chat::poll(&bench.chats, &bench.tickets, bench.grant, *running, 1).empty(); }));
    model::Chat::drop(&bench.chats, &bench.tickets, *running, bench.grant);
    // Dropping a running chat settles and removes its ticket at once, though the stream never
    // finished.
    EXPECT_TRUE(bench.tickets.entries.empty());
    EXPECT_EQ(infer_units(bench.grant), 7u + 150);

    // Hub turns are metered by the hub.
    auto hub = bench.open("hub/h");
    ASSERT_TRUE(hub);
    EXPECT_TRUE(bench.tickets.entries.empty());
}

TEST(ModelGrant, AGrantWithoutModelsRefusesAndEndsRunningTurns) {
    TurnBench bench;
    bench.backend->next_stream = {.events = {}, .hangs = true, .endless_text = {}};
    auto h = bench.open("hub/h");
    ASSERT_TRUE(h);
    // Takes `infer` away while the first turn is still running, so both a new open and a poll of
    // the old chat meet the changed grant.
    bench.grant = infer_grant(false);
    EXPECT_EQ(bench.verdict("hub/h"), "model_not_allowed: this machine has no model");
    auto got = model::Chat::poll(&bench.chats, &bench.tickets, bench.grant, *h, 16);
    // The stream hangs, so this single `done` comes from the poll itself, and it still names the
    // model the chat was opened with.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].finish.model, "hub/h");
    EXPECT_EQ(refusal_line(got[0].finish), "model_not_allowed: this machine has no model");
}

} // namespace
} // namespace zemlar_workload::model
